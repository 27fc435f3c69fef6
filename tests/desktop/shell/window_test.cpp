// Where the main window opens, and that closing it never loses it.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/shell/window_placement.hpp"
#include "desktop/shell/window_presence.hpp"

namespace parvisel::shell {
namespace {

using Saved = std::optional<std::array<float, 4>>;

// A saved rectangle counts only if it is finite and at least 720 by 460. A size that fails falls
// back to 1040 by 680, while a good size in an unreachable spot is kept and only its position is
// replaced.
TEST(WindowPlacement, SavedBoundsAreUsedOnlyWhenLargeEnoughAndReachable) {
  const QRect primary(0, 0, 1920, 1080);
  const QRect left(-1280, 100, 1280, 1024);  // a second display left of the primary one
  const std::vector<QRect> both{primary, left};
  struct Case {
    const char* name;
    Saved saved;
    std::vector<QRect> displays;
    QRect placed;
  };
  // Centring works on the primary display: 1040 by 680 gives x = (1920 - 1040) / 2 = 440 and y =
  // (1080 - 680) / 2 = 200. For 2500 by 1500 the same sum is negative, so the corner stays at 0,
  // 0. At 1800, 1048 a strip 120 wide and 32 high still shows and the place is kept; at 1900, 1060
  // only 20 by 20 shows and it is not.
  for (const auto& c : {
           Case{"nothing saved", std::nullopt, both, QRect(440, 200, 1040, 680)},
           Case{"exactly the smallest", Saved{{10, 20, 720, 460}}, both, QRect(10, 20, 720, 460)},
           Case{"too narrow", Saved{{10, 20, 719, 900}}, both, QRect(440, 200, 1040, 680)},
           Case{"too low", Saved{{10, 20, 900, 459}}, both, QRect(440, 200, 1040, 680)},
           Case{"not a number", Saved{{NAN, 20, 900, 600}}, both, QRect(440, 200, 1040, 680)},
           Case{"infinite", Saved{{10, 20, INFINITY, 600}}, both, QRect(440, 200, 1040, 680)},
           Case{"on the second display", Saved{{-1000, 300, 800, 600}}, both, QRect(-1000, 300, 800, 600)},
           // That display was unplugged: centred on the primary one at the saved size.
           Case{"its display is gone", Saved{{-1000, 300, 800, 600}}, {primary}, QRect(560, 240, 800, 600)},
           Case{"far away", Saved{{50000, 50000, 800, 600}}, both, QRect(560, 240, 800, 600)},
           Case{"only a corner shows", Saved{{1900, 1060, 800, 600}}, both, QRect(560, 240, 800, 600)},
           Case{"title bar above every display", Saved{{100, -200, 800, 600}}, both, QRect(560, 240, 800, 600)},
           Case{"title bar just reachable", Saved{{1800, 1048, 800, 600}}, both, QRect(1800, 1048, 800, 600)},
           Case{"larger than the primary display", Saved{{9000, 0, 2500, 1500}}, both, QRect(0, 0, 2500, 1500)},
       }) {
    EXPECT_EQ(choose_window_bounds(c.saved, c.displays, primary), c.placed) << c.name;
  }
}

TEST(WindowPlacement, ThisComputersDisplays) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect placed = place_window(Saved{{-50000, 0, 720, 460}});
  EXPECT_EQ(placed.size(), QSize(720, 460));
  // Only the corner is checked, because a real screen may be smaller than the window.
  EXPECT_TRUE(area.contains(placed.topLeft())) << area.width() << "x" << area.height();
}

TEST(WindowPresence, CloseHidesWithATrayAndMinimisesWithout) {
  bool tray = true;
  QWidget window;
  // The tray is asked about through a callback, so the change to `tray` further down takes effect
  // at the next close.
  keep_window_on_close(&window, [&] { return tray; });
  // Otherwise Qt could end the application once its last window is hidden.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // False means the close event was refused, though the window still disappears.
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  bring_back(&window);
  EXPECT_TRUE(window.isVisible());

  // Without a status-bar item nothing could bring a hidden window back: it is minimised instead.
  tray = false;
  // Maximised before closing, so that minimising has a state to preserve.
  window.setWindowState(Qt::WindowMaximized);
  EXPECT_FALSE(window.close());
  // Qt counts a minimised window as visible, which tells this case from hiding.
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  bring_back(&window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized) << "the maximised state is kept";
}

}  // namespace
}  // namespace parvisel::shell
