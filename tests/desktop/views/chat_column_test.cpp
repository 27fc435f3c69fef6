// The chat column, what stands between it and the composer, and the arrival marker.
#include <gtest/gtest.h>

#include "desktop/ui/window.hpp"
#include "desktop/views/chat_column.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using ui::px;


TEST(ChatColumn, NoticeStandsAboveTheListAndTheFindBarMakesRoom) {
  auto actions = std::make_shared<test::RecordingActions>();
  bool notice = true, find_open = false;
  // The builder reads both flags by reference, so changing one takes effect with the next
  // `frame_now`.
  ui::Window window([&] {
    ChatColumnModel m;
    if (notice) m.notice_line = ui::div().id("notice").h(px(30));
    m.message_list = ui::div().id("chat");
    // An absolute bar takes no room in the flow, so the column itself has to move its content
    // down.
    if (find_open) m.find_bar = ui::div().id("find-bar").absolute().top(px(8)).left(px(0)).right(px(0)).h(px(42));
    return ui::div().w(px(600)).h(px(400)).flex_col().child(render_chat_column(std::move(m), umbrane, *actions));
  });
  window.resize(600, 400);
  window.show();
  window.frame_now();
  const QRectF column = *window.bounds("chat-column");
  EXPECT_EQ(column.height(), 400);
  EXPECT_EQ(window.bounds("notice")->top(), column.top());
  EXPECT_EQ(window.bounds("chat")->top(), 30);
  EXPECT_EQ(window.bounds("chat")->bottom(), 400) << "the list fills the column";

  find_open = true;
  window.frame_now();
  // The bar ends at 8 + 42 = 50 and the notice starts 8 px below it. The list follows at 58 + 30 =
  // 88.
  EXPECT_EQ(window.bounds("notice")->top(), 58);
  EXPECT_EQ(window.bounds("chat")->top(), 88);
  EXPECT_EQ(window.bounds("find-bar")->top(), 8);
  const auto& kids = ui::find(window.tree(), "chat-column")->kids();
  ASSERT_EQ(kids.size(), 3u);
  // The bar comes after the notice and the list in the tree, although it stands above them on
  // screen.
  EXPECT_EQ(kids[2].id_text(), "find-bar");

  find_open = false;
  notice = false;
  window.frame_now();
  // With neither notice nor bar, no leftover gap may remain above the list.
  EXPECT_EQ(window.bounds("chat")->top(), 0);
}

TEST(ChatColumn, CardsStandAboveTheComposerInPlaceOfTheTypingIndicator) {
  auto actions = std::make_shared<test::RecordingActions>();
  // The ids are returned in the order of the rendered elements, so the comparisons below check
  // order as well as presence.
  auto ids = [&](ChatCardsModel m) {
    std::vector<std::string> out;
    for (const auto& e : render_chat_cards(std::move(m), umbrane, *actions)) out.push_back(e.id_text());
    return out;
  };
  ApprovalCardModel approval;
  approval.key = "r1";
  approval.tool = policy::Tool::Read;
  QuestionCardModel question{"q1", "Push?", "Helper", nullptr};
  // The element id is derived from the request's key through `card_key`, so the expected ids are
  // built the same way.
  const std::string card = "card-in-" + std::to_string(card_key("r1"));
  const std::string ask = "ask-in-" + std::to_string(card_key("q1"));

  EXPECT_EQ(ids({ui::div().id("typing"), std::nullopt, std::nullopt}), std::vector<std::string>{"typing"});
  EXPECT_EQ(ids({std::nullopt, std::nullopt, std::nullopt}), std::vector<std::string>{});
  // The typing indicator is passed in but dropped, because a single card of either kind is enough
  // to replace it.
  EXPECT_EQ(ids({ui::div().id("typing"), std::nullopt, approval}), std::vector<std::string>{card});
  EXPECT_EQ(ids({ui::div().id("typing"), question, std::nullopt}), std::vector<std::string>{ask});
  // With both cards present, the question comes before the approval.
  EXPECT_EQ(ids({ui::div().id("typing"), question, approval}), (std::vector<std::string>{ask, card}));
}

TEST(ArrivalMarker, OnlyAFewNewItemsArrive) {
  struct Case {
    std::size_t from, to;
    std::optional<std::size_t> newest;
  };
  // A time other than the default lets the check on `at` tell a stamped marker from an untouched
  // one.
  const ui::Instant now = ui::Instant{} + 5s;
  // Growth by one to three items marks the last index: 10 to 13 gives 12. Growth by four, no
  // growth and a shrinking list mark nothing. The lengths are unsigned, so 12 to 10 must not be
  // taken for a huge growth.
  for (const auto& c : {Case{10, 12, 11}, Case{10, 11, 10}, Case{10, 13, 12}, Case{0, 50, std::nullopt},
                        Case{10, 14, std::nullopt}, Case{12, 10, std::nullopt}, Case{10, 10, std::nullopt}}) {
    ArrivalMarker marker{c.from, std::nullopt, {}};
    note_arrivals(marker, c.to, now);
    EXPECT_EQ(marker.newest, c.newest) << c.from << " -> " << c.to;
    // The seen length follows the list even when nothing is marked, so the next call compares with
    // the current length.
    EXPECT_EQ(marker.seen, c.to);
    if (c.newest) EXPECT_EQ(marker.at, now);
  }
  // Without a session the length is 0, so the next session's first load does not animate.
  ArrivalMarker marker{10, 9, now};
  note_arrivals(marker, 0, now);
  // Going from 0 to 2 is small enough to count as an arrival, so it is the seen length of 0 that
  // prevents it. The earlier mark and its time stay as they were.
  note_arrivals(marker, 2, now + 1s);
  EXPECT_EQ(marker.newest, 9u);
  EXPECT_EQ(marker.at, now);
}

}  // namespace
}  // namespace parvisel::views
