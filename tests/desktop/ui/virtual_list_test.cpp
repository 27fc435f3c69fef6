// The virtual list through a real window: only visible rows are built, the first visible row keeps its
// place when rows change above it, scrolling to a row and to the end, and a refused splice.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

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
    return std::move(root).child(virtual_list(state, [this](std::size_t row) {
                                   ++builds;
                                   const std::uint64_t key = keys.at(row);
                                   return div().id("row", key).h(px(height_of(key))).on_click(
                                       [this, key](const ClickEvent&, EventContext&) { clicked.push_back(key); });
                                 })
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

}  // namespace
}  // namespace parvisel::ui
