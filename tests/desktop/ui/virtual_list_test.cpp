// The virtual list through a real window: only visible rows are built, the first visible row keeps its
// place when rows change above it, scrolling to a row and to the end, and a refused splice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

#include "desktop/ui/layout.hpp"
#include "desktop/ui/virtual_list.hpp"
#include "tests/desktop/ui/ui_host.hpp"

namespace parvisel::ui {
namespace {

using testing::Host;

// Rows carry stable keys (as messages carry sequence numbers); row k is 20 + (key % 5) * 10 px high.
struct ListFixture {
  explicit ListFixture(std::size_t n, float estimate = 30) : host([this] { return render(); }) {
    for (std::size_t i = 0; i < n; ++i) keys.push_back(next_key++);
    state = std::make_shared<ListState>(host.window, keys.size(), estimate);
    host.window.frame_now();
  }
  static float height_of(std::uint64_t key) { return 20.0f + static_cast<float>(key % 5) * 10.0f; }
  Element render() {
    Element root = div().w(px(300)).h(px(200)).flex_col();
    if (!state) return root;
    ListChrome chrome;
    if (with_jump) chrome.jump = div().id("jump").w(px(80)).h(px(24));
    return std::move(root).child(
        virtual_list(
            state,
            [this](std::size_t row) {
              ++builds;
              const std::uint64_t key = keys.at(row);
              return div().id("row", key).h(px(height_of(key))).on_click([this, key](const ClickEvent&, EventContext&) {
                clicked.push_back(key);
              });
            },
            std::move(chrome))
            .id("list")
            .flex_1()
            .min_h(px(0)));
  }
  std::string id(std::uint64_t key) const { return "row-" + std::to_string(key); }
  float top(std::uint64_t key) const { return static_cast<float>(host.rect(id(key)).top()); }
  std::uint64_t first_key() const { return keys.at(state->first_visible()); }
  void frame() {
    builds = 0;
    host.window.frame_now();
  }

  // Declared before the host, whose first frame reads them.
  std::vector<std::uint64_t> keys;
  std::uint64_t next_key = 0;
  std::shared_ptr<ListState> state;
  std::size_t builds = 0;
  std::vector<std::uint64_t> clicked;
  bool with_jump = false;
  Host host;
};

TEST(VirtualList, BuildsOnlyTheRowsThatShow) {
  ListFixture f(10000);
  f.frame();
  // 200 px of rows 20..60 px high: about ten rows, whatever the list's length.
  EXPECT_LE(f.state->built(), 12u);
  EXPECT_LE(f.builds, 4 * 12u);  // every pass of the frame included
  EXPECT_TRUE(f.host.window.bounds("row-0").has_value());
  EXPECT_FALSE(f.host.window.bounds("row-50").has_value());
  EXPECT_EQ(f.state->measured(0), ListFixture::height_of(0));
  EXPECT_FALSE(f.state->measured(5000).has_value());
  // The rows cover the list: the last built one reaches its bottom.
  const QRectF list = f.host.rect("list");
  float bottom = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    if (auto r = f.host.window.bounds(f.id(i))) bottom = std::max(bottom, static_cast<float>(r->bottom()));
  }
  EXPECT_GE(bottom, list.bottom());
  // Scrolling among rows already measured takes one pass: each showing row is built once.
  f.state->scroll_by(15);
  f.frame();
  EXPECT_EQ(f.builds, f.state->built());
}

TEST(VirtualList, RowsChangedAboveKeepTheFirstVisibleRowInPlace) {
  ListFixture f(1000);
  f.state->scroll_to(40);
  f.state->scroll_by(7);
  f.frame();
  const std::uint64_t first = f.first_key();
  ASSERT_EQ(first, 40u);
  const float before = f.top(first);
  EXPECT_FLOAT_EQ(before, -7.0f);

  // Five rows arrive at the front, one row goes from the middle above, two are replaced below.
  std::vector<std::uint64_t> fresh{f.next_key++, f.next_key++, f.next_key++, f.next_key++, f.next_key++};
  f.keys.insert(f.keys.begin(), fresh.begin(), fresh.end());
  ASSERT_TRUE(f.state->insert(0, 5).has_value());
  f.keys.erase(f.keys.begin() + 20);
  ASSERT_TRUE(f.state->splice(20, 21, 0).has_value());
  f.keys[60] = f.next_key++;
  f.keys[61] = f.next_key++;
  ASSERT_TRUE(f.state->splice(60, 62, 2).has_value());
  f.frame();
  EXPECT_EQ(f.first_key(), first);
  EXPECT_FLOAT_EQ(f.top(first), before);

  // The first visible row itself replaced: its replacement takes its place.
  const std::size_t row = f.state->first_visible();
  f.keys[row] = f.next_key++;
  ASSERT_TRUE(f.state->splice(row, row + 1, 1).has_value());
  f.frame();
  EXPECT_EQ(f.state->first_visible(), row);
  EXPECT_EQ(f.first_key(), f.keys[row]);
}

TEST(VirtualList, ASpliceOutsideTheListIsRefusedAndChangesNothing) {
  ListFixture f(100);
  f.state->scroll_to(30);
  f.frame();
  struct Case {
    std::size_t start, end;
  };
  for (Case c : {Case{5, 4}, Case{99, 101}, Case{101, 101}, Case{0, 200}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_FALSE(f.state->splice(c.start, c.end, 3).has_value());
    EXPECT_EQ(f.state->count(), 100u);
  }
  f.frame();
  EXPECT_EQ(f.first_key(), 30u);
  EXPECT_TRUE(f.state->splice(100, 100, 1).has_value());  // at the very end is inside
  EXPECT_TRUE(f.state->splice(0, 0, 0).has_value());
  EXPECT_EQ(f.state->count(), 101u);
}

TEST(VirtualList, ScrollsToARowToTheEndAndByTheWheel) {
  ListFixture f(500);
  const QRectF list = f.host.rect("list");
  f.state->scroll_to(200);
  f.frame();
  EXPECT_FLOAT_EQ(f.top(200), static_cast<float>(list.top()));
  EXPECT_EQ(f.state->first_visible(), 200u);

  // A row near the end goes only as far as the end allows: no gap under the last row.
  f.state->scroll_to(498);
  f.frame();
  EXPECT_FLOAT_EQ(static_cast<float>(f.host.rect("row-499").bottom()), static_cast<float>(list.bottom()));
  EXPECT_TRUE(f.state->at_end());
  EXPECT_LT(f.state->first_visible(), 498u);

  f.state->scroll_to(0);
  f.frame();
  QPoint at = list.center().toPoint();
  QWheelEvent wheel(at, f.host.window.mapToGlobal(at), QPoint(0, -45), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&f.host.window, &wheel);
  f.frame();
  // 45 px: past row 0 (20 px), 25 px into row 1 (30 px).
  EXPECT_EQ(f.state->first_visible(), 1u);
  EXPECT_FLOAT_EQ(f.top(1), static_cast<float>(list.top()) - 25.0f);

  // Clicks reach the rows at their laid-out places.
  QTest::mouseClick(&f.host.window, Qt::LeftButton, {}, f.host.centre("row-3"));
  EXPECT_EQ(f.clicked, std::vector<std::uint64_t>{3});

  f.state->scroll_to_end();
  f.frame();
  EXPECT_FLOAT_EQ(static_cast<float>(f.host.rect("row-499").bottom()), static_cast<float>(list.bottom()));
  f.state->reset(500);
  f.frame();
  EXPECT_EQ(f.state->first_visible(), 0u);
  EXPECT_FLOAT_EQ(f.top(0), static_cast<float>(list.top()));
}

TEST(VirtualList, FollowsTheEndOnlyWhileTheEndShows) {
  ListFixture f(300, 60);  // an estimate far from the real heights
  f.state->set_follow_end(true);
  f.state->scroll_to_end();
  f.frame();
  const float list_bottom = static_cast<float>(f.host.rect("list").bottom());
  for (int round = 0; round < 3; ++round) {
    f.keys.push_back(f.next_key++);
    ASSERT_TRUE(f.state->insert(f.keys.size() - 1, 1).has_value());
    f.frame();
    EXPECT_FLOAT_EQ(static_cast<float>(f.host.rect(f.id(f.keys.back())).bottom()), list_bottom);
  }
  f.state->scroll_by(-100);  // the owner reads back: new rows no longer move the view
  f.frame();
  const std::uint64_t first = f.first_key();
  const float top = f.top(first);
  f.keys.push_back(f.next_key++);
  ASSERT_TRUE(f.state->insert(f.keys.size() - 1, 1).has_value());
  f.frame();
  EXPECT_EQ(f.first_key(), first);
  EXPECT_FLOAT_EQ(f.top(first), top);
  EXPECT_FALSE(f.host.window.bounds(f.id(f.keys.back())).has_value());
}

TEST(VirtualList, RemeasuredRowsFallBackToTheEstimateUntilTheyShowAgain) {
  ListFixture f(50);
  f.frame();
  ASSERT_TRUE(f.state->measured(1).has_value());
  f.state->remeasure(1);
  EXPECT_FALSE(f.state->measured(1).has_value());
  f.frame();  // it shows, so layout measures it again
  EXPECT_TRUE(f.state->measured(1).has_value());
  f.state->scroll_to(30);
  f.frame();
  f.state->remeasure_all();
  EXPECT_FALSE(f.state->measured(0).has_value());
  f.frame();
  EXPECT_FALSE(f.state->measured(0).has_value());
  EXPECT_TRUE(f.state->measured(30).has_value());
}

// The list's track and thumb, the two children after the rows' column.
const Element* thumb_of(const Element& tree) {
  const Element* list = find(tree, "list");
  if (!list || list->kids().size() < 2 || list->kids()[1].kids().empty()) return nullptr;
  return &list->kids()[1].kids()[0];
}

void drag(QWidget& w, QPoint from, QPoint to) {
  QTest::mousePress(&w, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step) {
    const QPoint at = from + (to - from) * step / 4;
    QMouseEvent move(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
  }
  QTest::mouseRelease(&w, Qt::LeftButton, {}, to);
}

TEST(VirtualList, TheJumpControlShowsWhileTheEndIsOutOfViewAndKeepsFollowingAfterIt) {
  ListFixture f(100);
  f.with_jump = true;
  f.state->set_follow_end(true);
  f.state->scroll_to_end();
  f.frame();
  ASSERT_TRUE(f.state->at_end());
  EXPECT_FALSE(f.host.window.bounds("jump").has_value()) << "the newest row shows";

  f.state->scroll_by(-120);
  f.frame();
  ASSERT_TRUE(f.host.window.bounds("jump").has_value()) << "shown in the same frame the end left the view";
  const QRectF jump = f.host.rect("jump"), list = f.host.rect("list");
  EXPECT_NEAR(jump.center().x(), list.center().x(), 0.5);
  EXPECT_NEAR(jump.bottom(), list.bottom() - 12, 0.5);
  // Rows beside the control still take clicks.
  QTest::mouseClick(&f.host.window, Qt::LeftButton, {}, QPoint(20, static_cast<int>(jump.center().y())));
  EXPECT_EQ(f.clicked.size(), 1u);

  QTest::mouseClick(&f.host.window, Qt::LeftButton, {}, jump.center().toPoint());
  f.frame();
  EXPECT_TRUE(f.state->at_end());
  EXPECT_FALSE(f.host.window.bounds("jump").has_value());
  EXPECT_EQ(f.clicked.size(), 1u) << "the control's click is its own";
  // Rows arriving afterwards keep the end in view.
  for (int i = 0; i < 3; ++i) f.keys.push_back(f.next_key++);
  ASSERT_TRUE(f.state->insert(100, 3));
  f.frame();
  EXPECT_TRUE(f.host.window.bounds(f.id(102)).has_value());
  EXPECT_TRUE(f.state->at_end());
}

TEST(VirtualList, TheThumbShowsWhereTheViewIsAndDraggingItMovesTheRows) {
  ListFixture f(100);
  f.frame();
  const Element* thumb = thumb_of(f.host.window.tree());
  ASSERT_NE(thumb, nullptr);
  const QRectF list = f.host.rect("list");
  QRectF at = thumb->laid.rect;
  EXPECT_NEAR(at.right(), list.right() - 2, 0.5);
  EXPECT_NEAR(at.top(), list.top() + 2, 0.5) << "at the top of the rows";
  EXPECT_LT(at.height(), list.height() / 4) << "a short view of many rows";

  // Dragged to the bottom: the end shows.
  drag(f.host.window, at.center().toPoint(),
       QPoint(static_cast<int>(at.center().x()), static_cast<int>(list.bottom()) + 40));
  f.frame();
  EXPECT_TRUE(f.state->at_end());
  at = thumb_of(f.host.window.tree())->laid.rect;
  EXPECT_NEAR(at.bottom(), list.bottom() - 2, 1.0);

  // A press on the track halfway brings the thumb's middle there: about the middle of the rows.
  QTest::mouseClick(&f.host.window, Qt::LeftButton, {},
                    QPoint(static_cast<int>(at.center().x()), static_cast<int>(list.center().y())));
  f.frame();
  EXPECT_FALSE(f.state->at_end());
  EXPECT_NEAR(static_cast<double>(f.state->first_visible()), 50.0, 8.0);
  EXPECT_TRUE(f.clicked.empty()) << "the track's presses never reach the rows";

  // Dragged back up to the top.
  at = thumb_of(f.host.window.tree())->laid.rect;
  drag(f.host.window, at.center().toPoint(), QPoint(static_cast<int>(at.center().x()), -30));
  f.frame();
  EXPECT_EQ(f.state->first_visible(), 0u);
  EXPECT_EQ(f.state->first_offset(), 0.0f);
}

TEST(VirtualList, RowsThatFitShowNoThumbAndNoJumpControl) {
  ListFixture f(3);
  f.with_jump = true;
  f.frame();
  EXPECT_EQ(thumb_of(f.host.window.tree()), nullptr);
  EXPECT_FALSE(f.host.window.bounds("jump").has_value());
}


// One notch of the wheel moves the rows by as many lines of the list's text as the platform's setting
// says, also up into rows that were never laid out (those above a list held at its end), whose heights
// the estimate only guesses.
TEST(VirtualList, OneWheelNotchScrollsTheSettingsLinesOfText) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int kept = hints->wheelScrollLines();
  const float line = default_text_look().line_px();
  struct Case {
    int lines;
    float estimate;  // below or well above the rows' real heights
  };
  for (const Case& c : {Case{3, 30}, Case{5, 30}, Case{3, 100}, Case{3, 400}}) {
    const int lines = c.lines;
    hints->setWheelScrollLines(lines);
    ListFixture f(500, c.estimate);
    f.with_jump = true;
    f.state->set_follow_end(true);
    f.state->scroll_to_end();
    f.frame();
    QApplication::processEvents();  // the frames the list still asks for
    const QPoint at = f.host.rect("list").center().toPoint();
    // How far the row in the middle of the list moves with one notch (up: positive).
    auto notch = [&](int towards_top) {
      std::string key;
      for (const auto& [id, r] : f.host.window.bounds_map())
        if (id.starts_with("row-") && r.top() <= at.y() && r.bottom() > at.y()) key = id;
      const auto top = [&] { return static_cast<float>(f.host.rect(key).top()); };
      const float before = top();
      QWheelEvent wheel(at, f.host.window.mapToGlobal(at), QPoint(), QPoint(0, 120 * towards_top), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&f.host.window, &wheel);
      f.frame();
      QApplication::processEvents();
      return top() - before;
    };
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(notch(+1), lines * line, 0.01)
          << lines << " lines a notch, notch " << i << ", estimate " << c.estimate;
    }
    EXPECT_NEAR(notch(-1), -lines * line, 0.01) << lines << " lines a notch, back down, estimate " << c.estimate;
  }
  hints->setWheelScrollLines(kept);
}

}  // namespace
}  // namespace parvisel::ui
