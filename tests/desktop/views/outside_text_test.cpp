// Texts from outside that reorder or hide what the owner reads, through each place of the window that
// shows them as they came: a message body (whole, selectable, as a long body's head and opened in
// pieces), the title bar's status line and the question card. Each shows the escapes and no raw
// character; right-to-left letters and emoji sequences show unchanged. And texts of any length: each
// place lays out a bounded head of one and says how much of it is left out.
#include <gtest/gtest.h>

#include "core/chat/chat.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/browser_panel.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/lending_line.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/side_bar.hpp"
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

// The agent asks this in an open thread, as a room status; whether the chat took it as a question.
bool asks(Chat& chat, const std::string& question) {
  plane::Thread thread;
  thread.id = 5;
  chat.on_event(Event::Opened{thread, "seat"});
  chat.on_event(Event::RoomStatus{5, "waiting", question, "run-1", "ask-1"});
  return chat.question().has_value();
}

// The window's frame with the chat's phrase in its title bar.
ui::Element title_bar(const Chat& chat, Actions& actions) {
  FrameModel frame;
  frame.stage_screen = ui::div();
  frame.session = SessionTitle{"Ada", {"A", std::nullopt, std::nullopt}, chat.phrase(), true, "", false};
  return render_frame(std::move(frame), paper, actions);
}

// The agent's question arrives as a room status: the title bar says what it waits for and the card asks.
TEST_P(OutsideTexts, TheTitleBarsStatusAndTheQuestionCardShowThemEscaped) {
  Chat chat("Ada");
  ASSERT_TRUE(asks(chat, "may I open the " + c.raw + "?"));
  auto actions = test::recorded_actions();
  const ui::Element desk = title_bar(chat, *actions);
  expect_shown(test::texts(desk.kids()[0]), "Ada is waiting for may I open the " + c.shown + "?");

  const QuestionCardModel q{"1", *chat.question()->text, "Ada", std::make_shared<CardGuard>()};
  expect_shown(test::texts(render_question_card(q, paper, *actions)), "Ada asks:|may I open the " + c.shown + "?");
}

// The agent's question over several lines: its card keeps the line breaks, the one-line title bar shows
// a space for each, both show a tab as a space, and every other control stays an escape in both.
TEST(OutsideTextLines, AQuestionKeepsItsLineBreaksInItsCard) {
  Chat chat("Ada");
  ASSERT_TRUE(asks(chat, "Which folder?\nThe first\u202E\nor the\tsecond?"));
  auto actions = test::recorded_actions();
  const ui::Element desk = title_bar(chat, *actions);
  EXPECT_NE(test::text_element(desk, "Ada is waiting for Which folder? The first\\u{202e} or the second?"), nullptr)
      << test::texts(desk.kids()[0]);

  const QuestionCardModel q{"1", *chat.question()->text, "Ada", std::make_shared<CardGuard>()};
  const std::string asked = "Which folder?\nThe first\\u{202e}\nor the second?";
  test::ViewHost host([&] { return ui::div().w(ui::px(700)).child(render_question_card(q, paper, *actions)); },
                      {700, 400});
  const ui::Element* text = test::text_element(host.window.tree(), asked);
  ASSERT_NE(text, nullptr) << test::texts(host.window.tree());
  ASSERT_TRUE(text->laid.text);
  EXPECT_EQ(text->laid.text->layout.lineCount(), 3);
}

// Every text the tree holds is a bounded head (or a few, one per text from outside in it), one says how much
// it left out, and laying the tree out places the escapes' runs in work that grows with the shown text, never
// with its square: a few walks over it (a box measures its text at its natural width and again at its own, a
// scroller of whole lines once more), against millions for a square.
void expect_laid_out_bounded(ui::Element root, std::string_view cut, std::size_t heads = 1) {
  std::size_t shown = 0;
  bool told = false;
  for (const std::string& t : test::texts_of(root)) {
    ASSERT_LE(t.size(), heads * (kShownBytes + 128)) << t.substr(0, 80);
    shown += t.size();
    told = told || t.find(cut) != std::string::npos;
  }
  EXPECT_TRUE(told) << "no text says " << cut;
  const std::size_t before = ui::text_work().index_bytes;
  ui::ScrollOffsets scroll;
  ui::layout(root, {760, 4000}, scroll);
  EXPECT_LE(ui::text_work().index_bytes - before, 4 * shown);
}

// One line of 2 MiB of U+0001, each drawn as an escape five bytes long, through each place that lays out
// a text the agent chooses.
TEST(OutsideTextLines, ALineOfAnyLengthIsLaidOutAsABoundedHead) {
  const std::string controls(std::size_t{2} << 20, '\x01');
  const std::string left = " more bytes not shown)";
  auto actions = test::recorded_actions();
  auto guard = std::make_shared<CardGuard>();
  auto approval = [&](std::string_view tool, std::string what, std::string preview) {
    ApprovalCardModel m;
    m.key = "7";
    m.tool = policy::tool_named(tool);
    m.what = std::move(what);
    m.preview = std::move(preview);
    m.share_name = "docs";
    m.until_quit_label = "allow writes in docs until you quit";
    m.agent_name = "Ada";
    m.guard = guard;
    return m;
  };

  {
    SCOPED_TRACE("a preview line");
    ui::Element card = render_approval_card(
        approval("write", "write notes.txt", "--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1 @@\n+" + controls), paper,
        *actions);
    // Whole, in a box that lays out what it shows: here, built without a window, its first pieces.
    EXPECT_NE(test::texts(card).find("+\\u{1}\\u{1}"), std::string::npos) << test::texts(card).substr(0, 400);
    expect_laid_out_bounded(std::move(card), "");
  }
  {
    SCOPED_TRACE("the whole preview");
    std::string preview;
    for (int i = 0; i < 20; ++i) preview += "+" + std::to_string(i) + "\n";
    ApprovalCardModel m = approval("write", "write notes.txt", preview + "+" + controls);
    ui::Window window([] { return ui::div(); });
    m.whole_preview = open_card_box(window, m.preview);
    // Nothing of it is left out: it lays out the pieces its box shows.
    expect_laid_out_bounded(render_approval_card(m, paper, *actions), "");
  }
  {
    SCOPED_TRACE("the request's description");
    // The broker names a place whole up to 4096 bytes: the title lays out a few of those, escapes and all.
    expect_laid_out_bounded(render_approval_card(approval("write", controls, "+a"), paper, *actions), left, 4);
  }
  {
    SCOPED_TRACE("an access request's reason");
    expect_laid_out_bounded(render_approval_card(approval("request_access", "reach it", controls), paper, *actions),
                            left);
  }
  {
    SCOPED_TRACE("the question card");
    // Its head, as a long message's, and how much more there is.
    expect_laid_out_bounded(render_question_card({"8", controls, "Ada", guard}, paper, *actions), "… 2048 KB more", 2);
  }
  {
    SCOPED_TRACE("the title bar's status");
    FrameModel frame;
    frame.stage_screen = ui::div();
    frame.session = SessionTitle{"Ada", {"A", std::nullopt, std::nullopt}, controls, true, "", false};
    expect_laid_out_bounded(render_frame(std::move(frame), paper, *actions), left);
  }
  {
    SCOPED_TRACE("the side bar's status");
    SideBarModel side;
    side.session = SideSession{false, controls, true};
    expect_laid_out_bounded(render_side_bar(std::move(side), paper, *actions), left);
  }
  for (bool bubbles : {true, false}) {
    SCOPED_TRACE(bubbles ? "a status line in the transcript, bubbles" : "a status line in the transcript, columns");
    const std::deque<chat::Item> items{chat::Item{chat::Item::Status{controls}}};
    const look::Look agent{"Ada", std::nullopt, std::nullopt, 1};
    expect_laid_out_bounded(render_entry(entry_model(items, 0, agent, bubbles, false, {}, "/nonexistent"), paper),
                            left);
  }
  {
    SCOPED_TRACE("the agent's name on the side bar's browser buttons");
    LendingLineModel lending;
    lending.agent_name = controls;
    SideBarModel side;
    side.session = SideSession{false, "lent", true};
    side.browser_section = render_lending_line(lending, paper, *actions);
    expect_laid_out_bounded(render_side_bar(std::move(side), paper, *actions), left);
  }
  for (bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "the agent's name in the panel of its own browser"
                       : "the agent's name in the lent browser's panel");
    BrowserPanelModel panel;
    panel.agent_name = controls;
    panel.cloud = cloud;
    expect_laid_out_bounded(render_browser_panel(panel, paper, *actions), left, 2);  // a line names it twice
  }
  // The broker's notes name the agent and what it asked for; one line alone is its group's summary.
  for (const bool named : {false, true}) {
    Chat chat("Ada");
    chat.desk_note(named ? "? Ada asks to read a.txt" : "connected: " + controls);
    const auto* notes = chat.items().back().as<chat::Item::Notes>();
    ASSERT_NE(notes, nullptr);
    const look::Look agent{named ? controls : "Ada", std::nullopt, std::nullopt, 1};
    for (const bool opened : {false, true}) {
      SCOPED_TRACE(std::string(named ? "the agent's name in the notes' summary" : "a note") +
                   (opened ? ", opened" : ""));
      const std::set<std::uint64_t> expanded = opened ? std::set<std::uint64_t>{notes->id} : std::set<std::uint64_t>{};
      if (named && opened) continue;  // the lines do not name it
      expect_laid_out_bounded(
          render_entry(entry_model(chat.items(), chat.items().size() - 1, agent, true, false, expanded, "/nonexistent"),
                       paper),
          left);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideTexts, testing::ValuesIn(test::outside_texts()),
                         [](const testing::TestParamInfo<OutsideTextCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace parvisel::views
