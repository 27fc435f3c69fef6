// The reaction parts of a message: the badge's emoji and total, the ids of the bar's buttons, the bar's
// side, clicks that react or open the search without reaching the row, a hidden bar that takes no click,
// the emoji search input, and emoji drawn in colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/views/reactions.hpp"
#include "tests/desktop/views/overlay_host.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

using ui::percent;
using ui::px;

// The reaction parts are checked as trees from render_reactions, as models that reactions_model
// derives from chat items, and in a window under clicks and typing. For the window tests,
// ReactionRow puts the parts inside a row whose own handler logs "row click", so a click that
// leaks through a part shows up in the log. Button ids pack the message's seq and a position into
// one number, seq * 8 + i for quick reactions and seq * 64 + i for search results, and the tests
// compute them the same way.
plane::Reaction r(std::string emoji, std::int64_t count, bool mine = false) { return {std::move(emoji), count, mine}; }

// The other fields keep their defaults, which stand for a closed bar, a closed search and a
// message that is not in an owner's bubble.
ReactionsModel model(std::int64_t seq, std::vector<plane::Reaction> reactions) {
  ReactionsModel m;
  m.seq = seq;
  m.reactions = std::move(reactions);
  return m;
}

TEST(Reactions, TheBadgeShowsTheThreeMostUsedAndTheTotalOfAll) {
  struct Case {
    std::vector<plane::Reaction> reactions;
    std::string shown;
  };
  // Equal counts keep the order they came in: 🎉 stays before ❤️ at 3 each, and "a" takes the third
  // place from "b" and "d". The total also counts reactions that are not shown, 1+1+5+1+2 = 10 in
  // the last case. A total of 1 is left out.
  const Case cases[] = {
      {{r("👍", 1), r("🎉", 3), r("❤️", 3)}, "🎉|❤️|👍|7"},
      {{r("👍", 1)}, "👍"},
      {{r("👍", 2)}, "👍|2"},
      {{r("a", 1), r("b", 1), r("c", 5), r("d", 1), r("e", 2)}, "c|e|a|10"},
  };
  auto actions = std::make_shared<Actions>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const ReactionParts parts = render_reactions(model(4, c.reactions), kPalettes[0], *actions);
    const ui::Element* badge = ui::find(parts.column, "rx-badge-4");
    // Stops here on a missing badge, since the next line dereferences it.
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(test::texts(*badge), c.shown);
  }
  // No reactions: no badge, but the bar is there to open.
  const ReactionParts none = render_reactions(model(4, {}), kPalettes[0], *actions);
  EXPECT_EQ(ui::find(none.column, "rx-badge-4"), nullptr);
  EXPECT_TRUE(none.bar.style().hidden);
  EXPECT_EQ(none.bar.id_text(), "rx-bar-4");
}

TEST(Reactions, MineMarksTheBadgeAndTheOwnersBubblePutsTheBarLeft) {
  auto actions = std::make_shared<Actions>();
  const Palette& p = kPalettes[1];
  ReactionsModel m = model(3, {r("👍", 1), r("🎉", 2, true)});
  ReactionParts parts = render_reactions(m, p, *actions);
  const ui::Element* badge = ui::find(parts.column, "rx-badge-3");
  EXPECT_EQ(badge->style().background, p.color(slot::kHighlight));
  EXPECT_EQ(badge->style().border_color.top, p.color(slot::kAccent));
  // The bar is held by one side at a time: 16 px from the right here and 16 px from the left for
  // the owner's bubble below, with the opposite inset left auto.
  EXPECT_TRUE(parts.bar.style().inset.left.is_auto());
  EXPECT_EQ(parts.bar.style().inset.right.resolve(0), 16.0f);
  EXPECT_EQ(parts.column.style().margin.top.resolve(0), 2.0f);

  // Without a reaction of one's own the badge goes back to the raised colour, so this second
  // render covers both the mark and the side.
  m.reactions = {r("👍", 1)};
  m.owner_bubble = true;
  parts = render_reactions(m, p, *actions);
  EXPECT_EQ(ui::find(parts.column, "rx-badge-3")->style().background, p.color(slot::kRaised));
  EXPECT_EQ(parts.bar.style().inset.left.resolve(0), 16.0f);
  EXPECT_TRUE(parts.bar.style().inset.right.is_auto());
  // A negative margin draws the column 8 px upwards, where other messages leave a gap of 2 px.
  EXPECT_EQ(parts.column.style().margin.top.resolve(0), -8.0f);
  EXPECT_EQ(parts.column.style().align_items, ui::Align::End);
}

TEST(Reactions, ButtonIdsFollowTheSeqAndAtMost48ResultsShow) {
  auto actions = std::make_shared<Actions>();
  for (std::int64_t seq : {1, 2}) {
    const ReactionParts parts = render_reactions(model(seq, {}), kPalettes[0], *actions);
    for (std::size_t i = 0; i < kQuickReactions.size(); ++i) {
      // Message 1 starts at rx-quick-8 and message 2 at rx-quick-16. A ninth quick reaction would
      // give message 1 an id that message 2 already uses.
      const std::string id = "rx-quick-" + std::to_string(seq * 8 + static_cast<std::int64_t>(i));
      ASSERT_NE(ui::find(parts.bar, id), nullptr) << id;
      EXPECT_EQ(test::texts(*ui::find(parts.bar, id)), kQuickReactions[i]);
    }
    EXPECT_NE(ui::find(parts.bar, "rx-more-" + std::to_string(seq)), nullptr);
  }
  ReactionsModel m = model(2, {});
  m.bar_open = m.search_open = true;
  // Two results more than the limit. The last one shown has index 47, id 2 * 64 + 47 = 175, and
  // 176 must be absent. The limit of 48 also keeps the ids below 192, where those of message 3
  // begin.
  for (int i = 0; i < 50; ++i) m.emoji_results.push_back("e" + std::to_string(i));
  const ReactionParts parts = render_reactions(m, kPalettes[0], *actions);
  ASSERT_NE(ui::find(parts.column, "rx-search-2"), nullptr);
  EXPECT_NE(ui::find(parts.column, "rx-found-" + std::to_string(2 * 64 + 47)), nullptr);
  EXPECT_EQ(ui::find(parts.column, "rx-found-" + std::to_string(2 * 64 + 48)), nullptr);
  EXPECT_FALSE(parts.bar.style().hidden);
}

TEST(Reactions, TheModelOfARowFollowsItsItemAndTheOpenBar) {
  // Indexes 0, 1 and 3 hold messages with seqs 10, 11 and 12; index 2 is a status line without
  // reactions. The calls below pass an index into this deque, but name the open bar by seq.
  std::deque<chat::Item> items{test::message(10, "instance", "from the agent"), test::message(11, "seat", "mine"),
                               chat::Item{chat::Item::Status{"connected"}}, test::message(12, "channel", "theirs")};
  items[0].as<chat::Item::Message>()->msg.reactions = {r("👍", 2)};
  const std::vector<std::string> found{"❤️"};
  EXPECT_FALSE(reactions_model(items, 0, false, 10, true, true, found, nullptr)) << "revision unknown";
  EXPECT_FALSE(reactions_model(items, 2, true, 10, true, true, found, nullptr)) << "a status line";
  EXPECT_FALSE(reactions_model(items, 4, true, 10, true, true, found, nullptr)) << "past the end";

  const auto agent = reactions_model(items, 0, true, 10, true, true, found, nullptr);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->seq, 10);
  EXPECT_EQ(agent->reactions, (std::vector<plane::Reaction>{r("👍", 2)}));
  EXPECT_TRUE(agent->bar_open);
  EXPECT_TRUE(agent->search_open);
  EXPECT_EQ(agent->emoji_results, found);
  EXPECT_FALSE(agent->owner_bubble);

  // The open bar belongs to seq 10 and this row is seq 11, so the search flag and the results
  // passed in must not reach its model.
  const auto mine = reactions_model(items, 1, true, 10, true, true, found, nullptr);
  EXPECT_FALSE(mine->bar_open);
  EXPECT_FALSE(mine->search_open);
  EXPECT_TRUE(mine->emoji_results.empty()) << "results belong to the open search only";
  EXPECT_TRUE(mine->owner_bubble);
  // The same row of the owner's counts as a bubble only in the bubble layout; the sixth argument
  // is false here.
  EXPECT_FALSE(reactions_model(items, 1, true, 10, true, false, found, nullptr)->owner_bubble) << "columns";
  EXPECT_FALSE(reactions_model(items, 3, true, 12, false, true, found, nullptr)->owner_bubble);
  EXPECT_FALSE(reactions_model(items, 3, true, 12, false, true, found, nullptr)->search_open);
}

// A message row as the transcript draws it: relative, with the entry, the column and the bar, and its
// own click handler that must not see clicks on reaction parts.
struct ReactionRow {
  // Seq 5 puts the quick reactions at rx-quick-40 and up, and the search results at rx-found-320
  // and up. The callback in host reads m through this, so m is declared first and a ReactionRow
  // must not be copied or moved.
  ReactionsModel m = model(5, {r("👍", 1), r("🎉", 2, true)});
  test::OverlayHost host{[this](const ui::Input& input) {
    // A copy per frame takes the host's input pointer, so m holds just what a test sets.
    ReactionsModel shown = m;
    shown.search_input = &input;
    ReactionParts parts = render_reactions(shown, kPalettes[0], *host.actions);
    // The margin leaves room above the row for the bar, which floats over its top edge.
    return ui::div()
        .id("message")
        .relative()
        .margin_top(px(60))
        .w(px(600))
        .on_click([this](const ui::ClickEvent&, ui::EventContext&) { host.actions->log.push_back("row click"); })
        .child(ui::div().h(px(40)).child("the message body"))
        .child(std::move(parts.column))
        .child(std::move(parts.bar));
  }};
  // Changes to m show only after a frame, so the method draws one before returning.
  void open(bool search) {
    m.bar_open = true;
    m.search_open = search;
    host.frame();
  }
};

TEST(ReactionClicks, QuickReactionsAndPlusActOnTheirMessageAlone) {
  ReactionRow row;
  test::OverlayHost& h = row.host;
  // A closed bar is neither shown nor hit: the click lands on the row.
  const std::string quick = "rx-quick-" + std::to_string(5 * 8 + 1);
  ASSERT_NE(ui::find(h.window.tree(), quick), nullptr) << "the hidden bar keeps its place in the tree";
  EXPECT_FALSE(h.has(quick)) << "but is not laid out as drawn";
  row.open(false);
  ASSERT_TRUE(h.has("rx-bar-5"));
  EXPECT_LT(h.window.bounds("rx-bar-5")->top(), h.window.bounds("message")->top()) << "it floats over the top edge";
  h.click(quick);
  h.click("rx-more-5");
  h.click("rx-badge-5");
  // 41 is 5 * 8 + 1, the second quick reaction. The exact list also proves that no "row click"
  // came along with the three.
  EXPECT_EQ(h.take(), (std::vector<std::string>{"react 5 ❤️", "open_emoji_search 5", "show_reactions 5"}));
  // Between the buttons the bar keeps the click too.
  const QRectF bar = *h.window.bounds("rx-bar-5");
  // 1.5 px inside the left edge at half height, which is in the bar but before its first button.
  const QPoint edge(static_cast<int>(bar.left() + 1.5), static_cast<int>(bar.center().y()));
  QTest::mouseClick(&h.window, Qt::LeftButton, {}, edge);
  EXPECT_EQ(h.take(), std::vector<std::string>{});

  // Taken while the bar is open, because a hidden bar has no bounds to aim at. The later click
  // goes to the same spot.
  const QPoint where = h.centre(quick);
  const float open_height = static_cast<float>(h.window.bounds("message")->height());
  row.m.bar_open = false;
  h.frame();
  EXPECT_FLOAT_EQ(static_cast<float>(h.window.bounds("message")->height()), open_height) << "the bar takes no room";
  QTest::mouseClick(&h.window, Qt::LeftButton, {}, where);
  EXPECT_EQ(h.take(), std::vector<std::string>{"row click"}) << "a hidden bar takes no click";
}

TEST(ReactionClicks, TheEmojiSearchAsksOnEveryChangeAndReactsWithAResultOrEnter) {
  ReactionRow row;
  test::OverlayHost& h = row.host;
  row.open(true);
  ASSERT_TRUE(h.has("rx-find-5"));
  EXPECT_EQ(h.edit().placeholderText(), "Find an emoji");
  EXPECT_TRUE(h.edit().isVisible());
  // The edit is a separate widget laid over the drawn window, so its place has to be compared with
  // the element that reserves room for it.
  EXPECT_TRUE(h.window.bounds("rx-find-5")->contains(QRectF(h.edit().geometry()).center()));
  h.edit().setFocus();
  // Each typed letter asks again with the whole text so far. The actions here just write the
  // request down, so no results arrive and Return has nothing to pick.
  QTest::keyClicks(&h.edit(), "he");
  QTest::keyClick(&h.edit(), Qt::Key_Return);
  EXPECT_EQ(h.take(), (std::vector<std::string>{"find_emoji h", "find_emoji he"}))
      << "Enter without results does nothing";

  // The test supplies the results itself. Clicking index 2, id 322, reacts with 💖, while Return
  // takes the first result, ❤️.
  row.m.emoji_results = {"❤️", "💔", "💖"};
  h.frame();
  h.click("rx-found-" + std::to_string(5 * 64 + 2));
  QTest::keyClick(&h.edit(), Qt::Key_Return);
  // Three pixels inside the panel's corner; a click there must not be logged as one on the row.
  const QPoint panel_corner = h.window.bounds("rx-search-5")->bottomRight().toPoint() - QPoint(3, 3);
  QTest::mouseClick(&h.window, Qt::LeftButton, {}, panel_corner);
  EXPECT_EQ(h.take(), (std::vector<std::string>{"react 5 💖", "react 5 ❤️"})) << "the panel keeps its own clicks";
}

// A colour emoji has saturated pixels; the same symbol from a text face is one colour, the text's.
int coloured_pixels(const QImage& image, QRectF where) {
  int n = 0;
  // Clipped to the image, since pixelColor has no valid answer outside it. QRect's right and
  // bottom are the last pixels inside, hence the <= in both loops.
  const QRect r = where.toAlignedRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // White and grey have no saturation, and the limit on value drops dark pixels, whose
      // saturation can be high without looking coloured.
      if (c.hsvSaturation() > 120 && c.value() > 120) ++n;
    }
  }
  return n;
}

TEST(ReactionClicks, EmojiAreDrawnInColour) {
  ReactionRow row;
  // The bar has to be open, as the loop dereferences the bounds of its buttons and a hidden bar
  // has none.
  row.open(false);
  const QImage image = row.host.window.render_image();
  for (std::size_t i = 0; i < kQuickReactions.size(); ++i) {
    const std::string id = "rx-quick-" + std::to_string((std::size_t{5} * 8) + i);
    EXPECT_GT(coloured_pixels(image, *row.host.window.bounds(id)), 20) << id << " " << kQuickReactions[i];
  }
  EXPECT_GT(coloured_pixels(image, *row.host.window.bounds("rx-badge-5")), 20);
}

}  // namespace
}  // namespace parvisel::views
