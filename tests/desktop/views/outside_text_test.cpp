// Texts from outside that reorder or hide what the owner reads, through each place of the window that
// shows them as they came: a message body (whole, selectable, as a long body's head and opened in
// pieces), the title bar's status line and the question card. Each shows the escapes and no raw
// character; right-to-left letters and emoji sequences show unchanged.
#include <gtest/gtest.h>

#include "core/chat/chat.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "tests/desktop/views/palettes.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/support/outside_texts.hpp"

namespace parvisel::views {
namespace {

using test::OutsideTextCase;

class OutsideTexts : public ::testing::TestWithParam<OutsideTextCase> {
 protected:
  const OutsideTextCase& c = GetParam();
  const look::Look agent{"Ada", std::nullopt, std::nullopt, 1};

  // The texts of e hold `shown` and, where it differs, nothing of the raw text.
  void expect_shown(const std::string& all, const std::string& shown) const {
    EXPECT_NE(all.find(shown), std::string::npos) << all;
    if (c.raw != c.shown) EXPECT_EQ(all.find(c.raw), std::string::npos) << all;
  }
};

TEST_P(OutsideTexts, AMessageBodyShowsThemEscapedAndKeepsItsLinesAndTabs) {
  const std::string body = "see " + c.raw + "\n\tindented\r\nnext";
  const std::string shown = "see " + c.shown + "\n\tindented\r\nnext";
  // The agent's, the owner's as the service keeps it, and the owner's while it is sent.
  const std::deque<chat::Item> items{test::message(30, "instance", body), test::message(31, "seat", body),
                                     chat::Item{chat::Item::Mine{body}}};
  ui::Window window([] { return ui::div(); });
  const ui::TextSelection selection(window);
  for (std::size_t index : {0u, 1u, 2u}) {
    for (bool bubbles : {true, false}) {
      for (bool selectable : {false, true}) {
        SCOPED_TRACE(testing::Message() << "item " << index << (bubbles ? " bubbles" : " columns")
                                        << (selectable ? " selectable" : ""));
        EntryModel m = entry_model(items, index, agent, bubbles, false, {}, "/nonexistent");
        if (selectable) m.selection = selection;  // a message being sent is never selectable
        const ui::Element e = render_entry(m, paper);
        const ui::Element* text = test::text_element(e, shown);
        ASSERT_NE(text, nullptr) << test::texts(e);
        expect_shown(test::texts(e), shown);
        // Set apart as every other text from outside sets its escapes apart.
        if (c.raw != c.shown) {
          ASSERT_FALSE(text->runs().empty());
          EXPECT_EQ(text->runs()[0].color, paper.color(slot::kDanger));
          EXPECT_EQ(text->runs()[0].weight, 700);
        } else {
          EXPECT_TRUE(text->runs().empty());
        }
      }
    }
  }
}

TEST_P(OutsideTexts, ALongBodyShowsThemInItsHeadAndInEveryPiece) {
  std::string body = "first " + c.raw + "\n";
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + "\n";
  body += "last " + c.raw;
  const std::deque<chat::Item> items{test::message(9, "instance", body)};
  std::shared_ptr<WholeBody> whole;
  test::ViewHost host(
      [&] {
        EntryModel m = entry_model(items, 0, agent, true, false, {}, "/nonexistent");
        m.whole_body = whole;
        return ui::div().w(ui::px(800)).child(render_entry(m, paper));
      },
      {800, 600});
  expect_shown(test::texts(host.window.tree()), "first " + c.shown);

  whole = std::make_shared<WholeBody>(WholeBody{body_pieces(body), nullptr});
  whole->list = std::make_shared<ui::ListState>(host.window, whole->pieces.size(), kPieceEstimatePx);
  host.window.frame_now();
  expect_shown(test::texts(host.window.tree()), "first " + c.shown);
  whole->list->scroll_to(whole->pieces.size() - 1);
  host.window.frame_now();
  host.window.frame_now();
  expect_shown(test::texts(host.window.tree()), "last " + c.shown);
}

// The agent's question arrives as a room status: the title bar says what it waits for and the card asks.
TEST_P(OutsideTexts, TheTitleBarsStatusAndTheQuestionCardShowThemEscaped) {
  Chat chat("Ada");
  plane::Thread thread;
  thread.id = 5;
  chat.on_event(Event::Opened{thread, "seat"});
  chat.on_event(Event::RoomStatus{5, "waiting", "may I open the " + c.raw + "?", "run-1", "ask-1"});
  ASSERT_TRUE(chat.question());

  auto actions = test::recorded_actions();
  FrameModel frame;
  frame.stage_screen = ui::div();
  frame.session = SessionTitle{"Ada", {"A", std::nullopt, std::nullopt}, chat.phrase(), true, "", false};
  const ui::Element desk = render_frame(std::move(frame), paper, *actions);
  expect_shown(test::texts(desk.kids()[0]), "Ada is waiting for may I open the " + c.shown + "?");

  const QuestionCardModel q{"1", chat.question()->detail, "Ada", std::make_shared<CardGuard>()};
  expect_shown(test::texts(render_question_card(q, paper, *actions)), "Ada asks: may I open the " + c.shown + "?");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideTexts, testing::ValuesIn(test::outside_texts()),
                         [](const testing::TestParamInfo<OutsideTextCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace parvisel::views
