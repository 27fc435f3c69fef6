// Flexbox and block layout: sizes and positions of real trees at real window sizes.
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/ui/element.hpp"
#include "desktop/ui/layout.hpp"

namespace parvisel::ui {
namespace {

// Builds small element trees, runs layout on them at a chosen window size, and checks the
// rectangles that layout writes into each element's `laid`. The tree is both input and output, so
// it must be a named element that outlives the lookups made with find(). Checks that need one
// rectangle go through laid_out(), which starts from empty scroll offsets, lays the whole tree out
// again on each call, and records a failure and returns an empty rectangle when the id is absent.
// The other tests call layout() once and then look up several elements. Scrolling tests pass their
// own ScrollOffsets, which layout reads by id and also writes back to.
QRectF laid_out(Element& root, const std::string& id, QSizeF window = {400, 300}) {
  ScrollOffsets scroll;
  layout(root, window, scroll);
  const Element* e = find(root, id);
  EXPECT_NE(e, nullptr) << id;
  return e ? e->laid.rect : QRectF();
}

// The root sets no width, so it takes the window's 400 px. Its height of 50 less 20 of padding
// leaves the children 30 px, which they fill because none of them sets a height.
TEST(Layout, RowSharesFreeSpaceByGrowAndKeepsGapsAndPadding) {
  Element root = div()
                     .flex_row()
                     .padding(px(10))
                     .gap(px(5))
                     .h(px(50))
                     .child(div().id("fixed").w(px(100)))
                     .child(div().id("one").grow(1))
                     .child(div().id("two").grow(2));
  ScrollOffsets scroll;
  layout(root, {400, 300}, scroll);
  // 400 - 20 padding - 10 gaps - 100 fixed = 270 shared 1:2.
  EXPECT_EQ(find(root, "fixed")->laid.rect, QRectF(10, 10, 100, 30));
  // One part of the free space is 270 / 3 = 90. This box starts after the padding, the fixed box
  // and one gap: 10 + 100 + 5 = 115.
  EXPECT_EQ(find(root, "one")->laid.rect, QRectF(115, 10, 90, 30));
  // Starts at 115 + 90 + 5 = 210 and ends at 390, exactly at the right padding, so no space is
  // lost or counted twice.
  EXPECT_EQ(find(root, "two")->laid.rect, QRectF(210, 10, 180, 30));
}

// Three equal shares of 300 px are 100 each. The label of b may wrap, so its length must not win
// it a larger share, and c shows that an explicit zero minimum leaves the split unchanged.
TEST(Layout, ZeroBasisSiblingsAreEquallyWideWhateverTheirContent) {
  Element row = div().flex_row().w(px(300));
  row.add_child(div().id("a").flex_1().child("1"));
  row.add_child(div().id("b").flex_1().child("a much longer label than the others"));
  row.add_child(div().id("c").flex_1().min_w(px(0)).child("x"));
  // The row sits in a wrapper, so the wrapper takes the 800 px window and the row keeps its own
  // 300 px.
  Element root = div().child(std::move(row));
  ScrollOffsets scroll;
  layout(root, {800, 300}, scroll);
  EXPECT_DOUBLE_EQ(find(root, "a")->laid.rect.width(), 100);
  EXPECT_DOUBLE_EQ(find(root, "b")->laid.rect.width(), 100);
  EXPECT_DOUBLE_EQ(find(root, "c")->laid.rect.width(), 100);
}

TEST(Layout, ItemsDoNotShrinkBelowTheirContentUnlessAllowed) {
  const std::string words = "several words that need room";
  // Both variants differ only in `allow`, so any difference in width comes from the minimum and
  // the overflow setting.
  auto build = [&](bool allow) {
    // Without wrapping, the narrowest the label can be is its whole line, which is far more than
    // the row's 60 px.
    Element label = div().id("label").whitespace_nowrap().child(words);
    if (allow) label = std::move(label).min_w(px(0)).overflow_hidden();
    return div().flex_row().w(px(60)).child(std::move(label));
  };
  Element rigid = build(false);
  Element pliant = build(true);
  // Only a lower bound is checked, because the exact width of the words depends on the font.
  EXPECT_GT(laid_out(rigid, "label").width(), 60);
  EXPECT_DOUBLE_EQ(laid_out(pliant, "label").width(), 60);
}

// Guards against a box sized to its text ending up a fraction too narrow, which would break "Allow
// once" at its space. Start alignment and the fixed line height of 20 make the height a second
// witness: two lines would give 40.
TEST(Layout, ContentSizedItemsKeepTheirLabelOnOneLine) {
  Element root = div()
                     .flex_row()
                     .w(px(300))
                     .items(Align::Start)
                     .line_height_px(20)
                     .child(div().id("button").padding_x(px(12)).child("Allow once"));
  ScrollOffsets scroll;
  layout(root, {400, 300}, scroll);
  const Element& button = *find(root, "button");
  EXPECT_EQ(button.kids().front().laid.text->layout.lineCount(), 1);
  EXPECT_DOUBLE_EQ(button.laid.rect.height(), 20);
  // Compared with the measured text rather than a number, so the check holds for any font; 24 is
  // the 12 px of padding on both sides.
  EXPECT_DOUBLE_EQ(button.laid.rect.width(), button.kids().front().laid.text->size.width() + 24);
}

// Free space is 200 - 50 = 150 across and 100 - 20 = 80 down. Centring takes half of each (75, 40)
// and End takes all of it (150, 80).
TEST(Layout, JustifyAndAlignPlaceItems) {
  struct Case {
    Justify justify;
    Align align;
    double x, y;
  };
  for (const auto& c : {Case{Justify::Start, Align::Start, 0, 0}, Case{Justify::Center, Align::Center, 75, 40},
                        Case{Justify::End, Align::End, 150, 80}}) {
    Element root = div().flex_row().w(px(200)).h(px(100)).justify(c.justify).items(c.align).child(
        div().id("box").w(px(50)).h(px(20)));
    EXPECT_EQ(laid_out(root, "box"), QRectF(c.x, c.y, 50, 20)) << static_cast<int>(c.justify);
  }
  Element between = div()
                        .flex_row()
                        .w(px(200))
                        .justify_between()
                        .child(div().id("l").w(px(20)).h(px(5)))
                        .child(div().id("m").w(px(20)).h(px(5)))
                        .child(div().id("r").w(px(20)).h(px(5)));
  ScrollOffsets scroll;
  layout(between, {400, 300}, scroll);
  // Three boxes of 20 leave 140 px, split into two spaces of 70, so the middle box starts at 20 +
  // 70 = 90.
  EXPECT_DOUBLE_EQ(find(between, "m")->laid.rect.x(), 90);
  // 90 + 20 + 70 = 180, which puts the last box's right edge exactly on 200.
  EXPECT_DOUBLE_EQ(find(between, "r")->laid.rect.x(), 180);
}

// Neither child sets a width, so both stretch over the column. The side margins come out of the
// stretched width (200 - 40 = 160) instead of pushing the box past the edge, and the second child
// starts at 10 + 4 = 14.
TEST(Layout, StretchFillsTheCrossAxisAndColumnsStack) {
  Element root = div()
                     .flex_col()
                     .w(px(200))
                     .gap(px(4))
                     .child(div().id("first").h(px(10)))
                     .child(div().id("second").h(px(10)).margin_x(px(20)));
  ScrollOffsets scroll;
  layout(root, {400, 300}, scroll);
  EXPECT_EQ(find(root, "first")->laid.rect, QRectF(0, 0, 200, 10));
  EXPECT_EQ(find(root, "second")->laid.rect, QRectF(20, 14, 160, 10));
  // A root without a height ends with its content, 10 + 4 + 10, and does not fill the 300 px
  // window.
  EXPECT_DOUBLE_EQ(root.laid.rect.height(), 24);
}

// Two chips need 40 + 10 + 40 = 90 of the 100 px; a third would need 140, so it starts a new line
// at 20 + 10 = 30. The same gap separates chips and lines.
TEST(Layout, WrappingRowsBreakIntoLinesWithRowGaps) {
  Element root = div().flex_row().flex_wrap().w(px(100)).gap(px(10));
  // The number passed with the id becomes a suffix, which is why the lookups below use "chip-0"
  // and so on.
  for (int i = 0; i < 3; ++i) root.add_child(div().id("chip", static_cast<std::uint64_t>(i)).w(px(40)).h(px(20)));
  ScrollOffsets scroll;
  layout(root, {400, 300}, scroll);
  EXPECT_EQ(find(root, "chip-0")->laid.rect, QRectF(0, 0, 40, 20));
  EXPECT_EQ(find(root, "chip-1")->laid.rect, QRectF(50, 0, 40, 20));
  EXPECT_EQ(find(root, "chip-2")->laid.rect, QRectF(0, 30, 40, 20));
}

TEST(Layout, PercentRemAndMinMaxSizes) {
  Element root = div()
                     .w(px(400))
                     .child(div().id("half").w(percent(50)).h(rem(2)))
                     .child(div().id("capped").w(percent(100)).max_w(px(120)).min_h(px(7)));
  ScrollOffsets scroll;
  layout(root, {800, 600}, scroll);
  // Half of the root's 400 px, not of the 800 px window. The height shows that one rem is 15 px
  // here.
  EXPECT_EQ(find(root, "half")->laid.rect, QRectF(0, 0, 200, 30));
  // 100% resolves to 400 first and is then capped at 120. The box has no content, so its height
  // comes from the minimum alone.
  EXPECT_EQ(find(root, "capped")->laid.rect, QRectF(0, 30, 120, 7));
}

TEST(Layout, AbsoluteChildrenUseInsetsAndLeaveTheFlowAlone) {
  Element root = div()
                     .relative()
                     .w(px(300))
                     .h(px(200))
                     .border(2)
                     .child(div().id("flow").h(px(10)))
                     .child(div().id("corner").absolute().top(px(-10)).right(px(16)).w(px(40)).h(px(20)))
                     .child(div().id("cover").cover_parent().w(percent(100)).h(percent(100)));
  ScrollOffsets scroll;
  layout(root, {400, 300}, scroll);
  // The border takes 2 px on each side, so content starts at (2, 2) and is 300 - 4 = 296 wide. The
  // two absolute siblings neither move nor narrow it.
  EXPECT_EQ(find(root, "flow")->laid.rect, QRectF(2, 2, 296, 10));
  // Insets are measured from the padding box.
  EXPECT_EQ(find(root, "corner")->laid.rect, QRectF(2 + 296 - 16 - 40, 2 - 10, 40, 20));
  // A cover reaches over the border too: its percentages give the full 300 by 200, where the
  // padding box would give 296 by 196.
  EXPECT_EQ(find(root, "cover")->laid.rect, QRectF(0, 0, 300, 200));
}

// A hidden element must also give up its gap: b starts at 20 + 10 = 30, and a leftover gap would
// put it at 40.
TEST(Layout, HiddenElementsTakeNoRoom) {
  Element root = div()
                     .flex_row()
                     .gap(px(10))
                     .child(div().id("a").w(px(20)).h(px(5)))
                     .child(div().id("gone").w(px(50)).h(px(5)).hidden())
                     .child(div().id("b").w(px(20)).h(px(5)));
  EXPECT_DOUBLE_EQ(laid_out(root, "b").x(), 30);
}

// The negative margin pulls b up in the flow, 20 - 5 = 15. The left inset, given without
// absolute(), shifts the finished box by 3 px and leaves its width at 100, so it may stick out of
// the parent.
TEST(Layout, RelativeInsetsAndNegativeMarginsMoveBoxes) {
  Element root =
      div().flex_col().child(div().id("a").h(px(20))).child(div().id("b").h(px(20)).margin_top(px(-5)).left(px(3)));
  ScrollOffsets scroll;
  layout(root, {100, 100}, scroll);
  EXPECT_EQ(find(root, "b")->laid.rect, QRectF(3, 15, 100, 20));
}

// Ten rows of 30 px make 300 px of content in a list capped at 100, so the offset may run from 0
// to 200. The cover child adds nothing to that range.
TEST(Layout, ScrollOffsetsAreKeptByIdAndClamped) {
  auto build = [] {
    Element list = div().id("list").overflow_y_scroll().max_h(px(100)).child(div().id("over").cover_parent());
    for (int i = 0; i < 10; ++i) list.add_child(div().id("row", static_cast<std::uint64_t>(i)).h(px(30)));
    return div().child(std::move(list));
  };
  ScrollOffsets scroll{{"list", 50}};
  Element first = build();
  layout(first, {200, 400}, scroll);
  EXPECT_DOUBLE_EQ(find(first, "list")->laid.rect.height(), 100);
  EXPECT_DOUBLE_EQ(find(first, "list")->laid.scroll_max, 200);
  EXPECT_DOUBLE_EQ(find(first, "row-0")->laid.rect.y(), -50);
  EXPECT_EQ(find(first, "over")->laid.rect, find(first, "list")->laid.rect);  // a cover does not scroll
  scroll["list"] = 1e6;
  // A fresh tree stands for the next frame: the offset carries over through the map and the id
  // "list", not through the element.
  Element second = build();
  layout(second, {200, 400}, scroll);
  // Layout writes the clamped value back, so the caller's map does not keep an offset beyond the
  // end.
  EXPECT_DOUBLE_EQ(scroll["list"], 200);
  // At the full offset the last row ends at 300 - 200 = 100, flush with the list's bottom edge.
  EXPECT_DOUBLE_EQ(find(second, "row-9")->laid.rect.bottom(), 100);
}

// Feeds layout an empty, a negative, a huge and a NaN window, together with negative child sizes,
// a negative maximum and an enormous grow factor. Only sanity is checked, not exact positions.
TEST(Layout, DegenerateSizesLayOutWithoutTrouble) {
  for (double side : {0.0, -50.0, 1e9, std::nan("")}) {
    Element root = div()
                       .flex_row()
                       .w(percent(100))
                       .h(percent(100))
                       .child(div().flex_1().child("some wrapped words in a box"))
                       .child(div().w(px(-20)).h(px(-5)))
                       .child(div().flex_col().max_w(px(-1)).child(div().grow(1e9f).child("x")));
    ScrollOffsets scroll;
    layout(root, {side, side}, scroll);
    // This also catches NaN, since a comparison with NaN is false.
    EXPECT_GE(root.laid.rect.width(), 0) << side;
    EXPECT_FALSE(std::isnan(root.laid.rect.height())) << side;
  }
}


// A card of a column: a title, a body that scrolls and keeps `least` px, and buttons; natural 20 + body + 30.
Element card(const std::string& name, float body, float least = 40) {
  // Title and buttons do not flex, so the body alone gives way. The card's minimum is then the sum
  // of what its items need: a body of 300 with the default `least` gives 20 + 40 + 30 = 90. The
  // ids are built from `name` so that several cards can share a tree.
  return div()
      .id(name)
      .flex_col()
      .min_h_from_items()
      .child(div().id(name + "-title").h(px(20)).flex_none())
      .child(div().id(name + "-body").overflow_y_scroll().min_h_within_content(px(least)).child(div().h(px(body))))
      .child(div().id(name + "-buttons").h(px(30)).flex_none());
}

// Title and buttons take 50 px. In a column of 200 the long body gets 150; in a column of 60 only
// 10 would remain, so its minimum of 40 holds and the card overflows. The body of 20 stays at 20
// although `least` is 40.
TEST(Layout, AMinimumWithinTheContentNeverPadsAShortContentOut) {
  struct Case {
    float body, column, expected;
  };
  // A short body stays short; a long one shrinks to fill the column, but not below its minimum.
  for (const Case& c : {Case{20, 200, 20}, Case{300, 200, 150}, Case{300, 60, 40}}) {
    Element root = div().flex_col().h(px(c.column)).child(card("a", c.body));
    EXPECT_DOUBLE_EQ(laid_out(root, "a-body").height(), c.expected) << c.body << " in " << c.column;
  }
}

TEST(Layout, AColumnShrinksToWhatItsItemsCanGiveUp) {
  struct Case {
    bool from_items;
    float column, expected;
  };
  // The card is naturally 350 px high. With its minimum taken from the items it can shrink to 200,
  // but in a column of 80 it stops at 90. Without that, its minimum is its whole content and it
  // stays at 350.
  for (const Case& c : {Case{true, 200, 200}, Case{true, 80, 90}, Case{false, 200, 350}}) {
    Element a = card("a", 300);
    // Overrides what card() has set, so both kinds of minimum are tested on the same tree.
    a.style().min_height_from_items = c.from_items;
    Element root = div().flex_col().h(px(c.column)).child(std::move(a));
    EXPECT_DOUBLE_EQ(laid_out(root, "a").height(), c.expected) << c.from_items << " in " << c.column;
  }
}

// Two cards in a scroller under a transcript that gives way only once the cards are at their least: the
// scroller keeps room for its largest card whole, never more than its container.
TEST(Layout, AScrollerKeepsRoomForItsLargestItemAtItsLeast) {
  struct Case {
    float column, transcript, cards;
  };
  // The larger card needs 20 + 60 + 30 px whole.
  for (const Case& c : {Case{400, 100, 300}, Case{160, 50, 110}, Case{60, 0, 60}}) {
    // The scroller's minimum comes from its largest card, not the sum: 90 and 110 px give 110.
    Element cards = div().id("cards").flex_col().min_h_from_items().overflow_y_scroll();
    cards.add_child(card("a", 300));
    cards.add_child(card("b", 300, 60));
    // The tiny shrink factor makes the cards absorb nearly all the shortage while they can. At 400
    // px the two cards' 700 px come down to 300 and the transcript keeps about 100. At 160 the
    // cards stop at 110 and the transcript gives up the rest.
    Element root = div()
                       .flex_col()
                       .h(px(c.column))
                       .child(div().id("transcript").grow(1).shrink(0.001f).basis(px(100)).min_h(px(0)))
                       .child(std::move(cards));
    ScrollOffsets scroll;
    layout(root, {400, 600}, scroll);
    // The half pixel of tolerance is for the sliver the transcript loses through its small shrink
    // factor even while the cards can still give way.
    EXPECT_NEAR(find(root, "transcript")->laid.rect.height(), c.transcript, 0.5) << c.column;
    EXPECT_NEAR(find(root, "cards")->laid.rect.height(), c.cards, 0.5) << c.column;
  }
}

// What shows only with another element goes while that one's top is scrolled out of view, and comes
// back with it.
TEST(Layout, AnElementShownWithAnotherGoesWhileItsTopIsOutOfView) {
  // Each group is 40 + 30 = 70 px and may not shrink, so the content is 140 px and the offset can
  // reach 80.
  auto build = [] {
    Element list = div().id("list").flex_col().h(px(60)).overflow_y_scroll();
    for (const char* name : {"a", "b"}) {
      const std::string n = name;
      list.add_child(div()
                         .flex_col()
                         .flex_none()
                         .child(div().id(n + "-title").h(px(40)))
                         .child(div().id(n + "-buttons").h(px(30)).shown_with(n + "-title")));
    }
    return div().child(std::move(list));
  };
  struct Case {
    float offset;
    bool a, b;
  };
  // a's title spans 0-40 and b's 70-110 of 140; the list shows 60 of them.
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{20, false, true}, Case{80, false, false}}) {
    ScrollOffsets scroll{{"list", c.offset}};
    // Layout records its decision in the element's style, so each offset needs a newly built tree.
    Element root = build();
    layout(root, {200, 200}, scroll);
    EXPECT_EQ(!find(root, "a-buttons")->style().hidden, c.a) << c.offset;
    EXPECT_EQ(!find(root, "b-buttons")->style().hidden, c.b) << c.offset;
  }
}

// Ten or three lines of 20 px in a column that leaves the scroller 75 px: while they overflow it shows
// three whole lines (the rest of its room left empty), its rows clear of the thumb's strip and its offset
// on a line; when they fit, nothing changes.
TEST(Layout, AScrollerOfLinesShowsWholeLinesBesideItsThumb) {
  // The column is 85 px high and the last child takes 10, which leaves the list 75 px.
  auto build = [](int lines) {
    Element list = div()
                       .id("list")
                       .flex_col()
                       .flex_1()
                       .min_h(px(0))
                       .line_height_px(20)
                       .overflow_y_scroll()
                       .scroll_thumb_room()
                       .whole_lines();
    for (int i = 0; i < lines; ++i) list.add_child(div().id("row", static_cast<std::uint64_t>(i)).h(px(20)));
    return div().flex_col().w(px(200)).h(px(85)).child(std::move(list)).child(div().id("after").h(px(10)));
  };
  struct Case {
    int lines;
    float asked, height, width, offset;
  };
  // Three whole lines fit into 75 px, which makes 60, so ten lines can scroll by 200 - 60 = 140.
  // The asked offset goes to the nearest line: 9 becomes 0 and 12 becomes 20. Three lines need
  // only 60 px, so that list keeps its 75 px and full width.
  const Case cases[] = {
      {10, 0, 60, 200 - kScrollThumbRoomPx, 0},
      {10, 9, 60, 200 - kScrollThumbRoomPx, 0},
      {10, 12, 60, 200 - kScrollThumbRoomPx, 20},
      {10, 1e6, 60, 200 - kScrollThumbRoomPx, 140},
      {3, 0, 75, 200, 0},
  };
  for (const Case& c : cases) {
    ScrollOffsets scroll{{"list", c.asked}};
    Element root = build(c.lines);
    layout(root, {400, 300}, scroll);
    const std::string at = std::to_string(c.lines) + " lines, " + std::to_string(c.asked);
    EXPECT_FLOAT_EQ(find(root, "list")->laid.rect.height(), c.height) << at;
    EXPECT_FLOAT_EQ(find(root, "row-0")->laid.rect.width(), c.width) << at;
    EXPECT_FLOAT_EQ(find(root, "list")->laid.scroll_offset, c.offset) << at;
    EXPECT_FLOAT_EQ(find(root, "after")->laid.rect.top(), 75) << at << ": the siblings stay where they were";
  }
}

// A box whose rows scroll themselves (a virtual list's) ends at its last whole line at any height it is
// given, its rows laid out in that height.
TEST(Layout, ABoxOfLinesThatIsNoScrollerEndsAtItsLastWholeLine) {
  // 85 px holds four lines of 20 and is cut to 80, and 45 is cut to 40. A height below one line
  // stays as it is, since cutting 19 would leave nothing. The inner rows must follow the cut
  // height, not the given one.
  for (const auto& [given, height] : {std::pair{85.0f, 80.0f}, {80.0f, 80.0f}, {19.0f, 19.0f}, {45.0f, 40.0f}}) {
    Element root = div().flex_col().w(px(200)).h(px(given)).child(
        div().id("box").flex_col().flex_1().min_h(px(0)).line_height_px(20).whole_lines().child(
            div().id("rows").flex_1()));
    ScrollOffsets scroll;
    layout(root, {400, 300}, scroll);
    EXPECT_FLOAT_EQ(find(root, "box")->laid.rect.height(), height) << given;
    EXPECT_FLOAT_EQ(find(root, "rows")->laid.rect.height(), height) << given;
  }
}

}  // namespace
}  // namespace parvisel::ui
