// Palettes, their conversion, the palette choice and the widget set's theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <chrono>

#include "desktop/views/theme.hpp"

namespace parvisel {
namespace {

using ui::Appearance;

// Checks the palettes from their stored numbers to drawn pixels. The first tests cover pure
// functions: colour conversion, choosing a palette from a stored value or the system appearance,
// and deciding when window bounds are due for saving, with time passed in so nothing waits. The
// later ones call apply_palette on the running QApplication, which is shared state that lasts
// until the next call, and then read widget palettes or grab widgets as images. The last test
// feeds events to a window's observers and collects what they report.
TEST(Palette, EveryColourSurvivesTheHslConversion) {
  for (const auto& p : kPalettes) {
    for (std::size_t s = 0; s < p.colours.size(); ++s) {
      // The mask drops the alpha byte that rgb() sets, since the palette tables hold only red,
      // green and blue.
      EXPECT_EQ(p.color(s).rgb() & 0xffffffu, p.colours[s]) << p.name << " slot " << s;
      EXPECT_EQ(p.color(s).alpha(), 255);
    }
  }
  // The conversion itself: hue by the largest channel, saturation by lightness.
  QColor accent = hsla(0xb48cf2).toHsl();
  // The channels are 180, 140 and 242. Blue is largest, so the hue is 60 * (4 + (180 - 140) / (242
  // - 140)), about 263.5 degrees.
  EXPECT_NEAR(accent.hslHueF(), 263.5 / 360.0, 0.003);
  EXPECT_NEAR(accent.lightnessF(), (0xf2 + 0x8c) / 2.0 / 255.0, 0.003);
  EXPECT_EQ(hsla(0x000000).lightness(), 0);
  // 0.3 * 255 is 76.5, which rounds up to 77.
  EXPECT_EQ(hsla(0xffffff, 0.3f).alpha(), 77);
  EXPECT_EQ(kPalettes[0].dark, true);
  EXPECT_EQ(kPalettes[1].dark, false);
  EXPECT_EQ(kPalettes[2].dark, true);
}

TEST(Palette, TheThemeValuePicksAPaletteOrFollowsTheAppearance) {
  struct Case {
    std::string_view value;
    Appearance appearance;
    std::string_view palette;
    bool follow;
  };
  // Names match by exact case: "Paper" holds even on a dark system, while "paper" is unknown and
  // falls back to following, which gives Umbrane in the dark and Paper in the light.
  for (const auto& c :
       {Case{"Paper", Appearance::Dark, "Paper", false}, Case{"Ember", Appearance::Light, "Ember", false},
        Case{"Umbrane", Appearance::Light, "Umbrane", false}, Case{"paper", Appearance::Dark, "Umbrane", true},
        Case{"ember", Appearance::Light, "Paper", true}, Case{"dark", Appearance::Light, "Paper", true},
        Case{"", Appearance::Dark, "Umbrane", true}}) {
    ThemeChoice choice = choose_palette(c.value, c.appearance);
    EXPECT_EQ(choice.palette.name, c.palette) << c.value;
    EXPECT_EQ(choice.follow_system, c.follow) << c.value;
  }
}

TEST(Palette, SettingTheThemeStoresTheNameOrNothingAndFollowing) {
  // The first argument is an index into kPalettes. A chosen palette ignores the appearance, so
  // dark Ember is kept on a light system.
  ThemeSetting ember = set_theme(2, Appearance::Light);
  EXPECT_EQ(ember.stored, "Ember");
  EXPECT_FALSE(ember.choice.follow_system);
  ThemeSetting system = set_theme(std::nullopt, Appearance::Dark);
  EXPECT_EQ(system.stored, "");
  EXPECT_TRUE(system.choice.follow_system);
  EXPECT_EQ(system.choice.palette.name, "Umbrane");
  // Following the system turns Paper into Umbrane and back; a chosen palette stays.
  EXPECT_EQ(follow_appearance(true, Appearance::Dark)->name, "Umbrane");
  EXPECT_EQ(follow_appearance(true, Appearance::Light)->name, "Paper");
  // No value means there is nothing to change, so the caller keeps its palette.
  EXPECT_FALSE(follow_appearance(false, Appearance::Dark).has_value());
}

TEST(Palette, WindowBoundsAreSavedOnlyAfterASecondOfStillness) {
  using namespace std::chrono_literals;
  WindowWatch watch;
  ui::Instant t0{};
  // Twenty resizes 100 ms apart last 1.9 seconds, longer than the wait itself. A wait counted from
  // the first change would report bounds in the middle of them; each change has to restart it.
  for (int i = 0; i < 20; ++i) {
    track_bounds(watch, QRect(10, 20, 800 + i, 600), t0 + i * 100ms);
    EXPECT_FALSE(bounds_to_save(watch, t0 + i * 100ms + 50ms, std::nullopt).has_value());
  }
  // The last resize is i = 19, at 19 * 100 ms, with a width of 819.
  const auto last = t0 + 1900ms;
  // Exactly one second is not enough; the stillness must last longer, as the next check at 1001 ms
  // shows.
  EXPECT_FALSE(bounds_to_save(watch, last + 1000ms, std::nullopt).has_value());
  auto saved = bounds_to_save(watch, last + 1001ms, std::nullopt);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, (std::array<float, 4>{10, 20, 819, 600}));
  // The caller passes in what it saved last, and equal bounds are not offered again however long
  // the window rests.
  EXPECT_FALSE(bounds_to_save(watch, last + 5000ms, saved).has_value());  // already saved
  track_activation(watch, true);
  EXPECT_TRUE(watch.active);
}

TEST(Theme, ApplyingAPaletteThemesQtWidgetsAndLeavesThePlatformAppearanceReadable) {
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  // Read before the loop and compared after it: the colours must reach the widgets without
  // changing the application palette's window colour.
  const QColor platform_window = QGuiApplication::palette().color(QPalette::Window);
  QLineEdit input;
  QMenu menu;
  input.ensurePolished();  // as showing them does
  menu.ensurePolished();
  // Both widgets live through every pass, so each call has to recolour widgets that already exist.
  for (const auto& p : kPalettes) {
    apply_palette(p, app);
    EXPECT_EQ(theme().dark, p.dark);
    QColor selection = input.palette().color(QPalette::Highlight);
    EXPECT_EQ(selection.rgb() & 0xffffffu, p.colours[slot::kAccent]) << p.name;
    EXPECT_EQ(selection.alpha(), 77);  // 30 %
    EXPECT_EQ(input.palette().color(QPalette::Base).rgb() & 0xffffffu, p.colours[slot::kBackdrop]);
    EXPECT_EQ(input.palette().color(QPalette::Text).rgb() & 0xffffffu, p.colours[slot::kText]);
    EXPECT_EQ(input.palette().color(QPalette::PlaceholderText).rgb() & 0xffffffu, p.colours[slot::kMuted]);
    EXPECT_EQ(menu.palette().color(QPalette::Window).rgb() & 0xffffffu, p.colours[slot::kRaised]);
    // Menus mark the current entry with the border colour, unlike the input, whose selection is a
    // translucent accent.
    EXPECT_EQ(menu.palette().color(QPalette::Highlight).rgb() & 0xffffffu, p.colours[slot::kBorder]);
  }
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), platform_window);
  EXPECT_EQ(QApplication::font().family(), "Atkinson Hyperlegible");
  EXPECT_EQ(QApplication::font().pixelSize(), 15);
  EXPECT_EQ(theme().mono_family, "JetBrains Mono");
}

// fromRgb ignores the top byte and gives an opaque colour, which suits table entries without
// alpha.
QColor rgb(std::uint32_t colour) { return QColor::fromRgb(colour); }

// Compares channel by channel and leaves alpha out; the tolerance absorbs rounding in drawing and
// blending.
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// c over ground at alpha.
QColor over(QColor ground, QColor c, float alpha) {
  // The difference is signed, so it also works towards darker colours: 200 towards 100 at 0.45
  // gives 155.
  auto mix = [&](int g, int v) { return static_cast<int>(std::lround(g + (v - g) * alpha)); };
  return QColor(mix(ground.red(), c.red()), mix(ground.green(), c.green()), mix(ground.blue(), c.blue()));
}

TEST(Theme, QtWidgetsDrawTheCaretAndFocusRingInTheAccentMenusRaisedAndScrollBarsThemed) {
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const auto& p : kPalettes) {
    apply_palette(p, app);
    const QColor accent = rgb(p.colours[slot::kAccent]), border = rgb(p.colours[slot::kBorder]);

    QLineEdit input;
    input.resize(200, 32);
    input.show();
    QApplication::setActiveWindow(&input);
    input.setFocus();
    // The caret is drawn only in a focused input, so without focus the pixel count below would
    // mean nothing.
    ASSERT_TRUE(input.hasFocus());
    QImage focused = input.grab().toImage();
    int caret = 0;  // accent pixels inside the ring: the text cursor
    // Four rows at the top and bottom and one column at each side are left out, so the
    // accent-coloured ring is not counted as caret.
    for (int y = 4; y < focused.height() - 4; ++y) {
      for (int x = 1; x < focused.width() - 1; ++x) caret += near(focused.pixelColor(x, y), accent, 1) ? 1 : 0;
    }
    EXPECT_GE(caret, 10) << p.name << " text cursor";
    // The frame shows the border colour only at rest; with focus it would be the ring.
    input.clearFocus();
    EXPECT_TRUE(near(input.grab().toImage().pixelColor(100, 0), border)) << p.name << " resting frame";

    QMenu menu;
    menu.addAction("Copy");
    menu.addSeparator();
    menu.addAction("Paste");
    // The menu is never shown, so it has to be given its size before it is grabbed.
    menu.adjustSize();
    QImage drawn = menu.grab().toImage();
    EXPECT_TRUE(near(drawn.pixelColor(0, drawn.height() / 2), border)) << p.name << " menu frame";
    EXPECT_TRUE(near(drawn.pixelColor(2, 2), rgb(p.colours[slot::kRaised]))) << p.name << " menu surface";
    int separator = 0;
    // Counts down the middle column without the first and last row, which belong to the frame and
    // have the same colour. Exactly one match means a separator one pixel thick.
    for (int y = 1; y < drawn.height() - 1; ++y)
      separator += near(drawn.pixelColor(drawn.width() / 2, y), border, 1) ? 1 : 0;
    EXPECT_EQ(separator, 1) << p.name << " menu separator";

    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    // The value stays 0, so the thumb sits at the top. Its share is 20 / (100 + 20), about 33 of
    // 200 px if the groove takes the full length, which leaves row 195 as bare track.
    bar.setPageStep(20);
    bar.resize(14, 200);
    QImage scroll = bar.grab().toImage();
    const QColor ground = rgb(p.colours[slot::kBackdrop]);
    int thumb_rows = 0;
    for (int y = 0; y < scroll.height(); ++y) {
      // The grabbed image is already blended, so the expected thumb is worked out the same way:
      // the muted colour at 45 % over the backdrop.
      thumb_rows += near(scroll.pixelColor(7, y), over(ground, rgb(p.colours[slot::kMuted]), 0.45f), 4) ? 1 : 0;
    }
    EXPECT_GE(thumb_rows, 20) << p.name << " scroll thumb";
    EXPECT_TRUE(near(scroll.pixelColor(7, 195), ground)) << p.name << " scroll track";
  }
}

TEST(Theme, TheAppearanceObserverReportsChangesOnly) {
  QWidget window;
  ui::WindowObservers observers(&window);
  Appearance system = Appearance::Light;
  observers.set_appearance_source([&] { return system; });
  std::vector<Appearance> seen;
  observers.on_appearance = [&](Appearance a) { seen.push_back(a); };
  // The first reading, Light, is not reported; it only gives later ones something to differ from.
  observers.check_appearance();
  system = Appearance::Dark;
  QEvent change(QEvent::ApplicationPaletteChange);
  QApplication::sendEvent(&window, &change);
  // The same event again with the system still dark must add nothing, so Dark appears once in the
  // result.
  QApplication::sendEvent(&window, &change);
  system = Appearance::Light;
  QApplication::sendEvent(&window, &change);
  EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark, Appearance::Light}));

  std::vector<QRect> bounds;
  observers.on_bounds = [&](QRect r) { bounds.push_back(r); };
  window.resize(321, 123);
  window.show();
  ASSERT_FALSE(bounds.empty());
  // Only the last report is compared, since resizing and showing may send more than one.
  EXPECT_EQ(bounds.back().size(), QSize(321, 123));
}

}  // namespace
}  // namespace parvisel
