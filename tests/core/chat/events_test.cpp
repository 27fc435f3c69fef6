// The transcript's lines from events: notes and their groups, the agent's turn, threads and the relay.
#include "tests/core/chat/chat_fixture.hpp"
#include "tests/support/outside_texts.hpp"

using namespace parvisel;
using namespace parvisel::test;

TEST_F(ChatTest, DeskNoteGroupsAreBoundedAndRepeatedStatusLinesAreNot) {
  for (int i = 0; i < 501; ++i) chat_.desk_note("step " + std::to_string(i));
  ASSERT_EQ(chat_.items().size(), 2u);
  EXPECT_EQ(chat_.items()[0].as<chat::Item::Notes>()->lines.size(), 500u);
  EXPECT_EQ(chat_.items()[1].as<chat::Item::Notes>()->lines, (std::vector<std::string>{"step 500"}));
  EXPECT_EQ(chat_.items()[1].as<chat::Item::Notes>()->id, 2u);

  // An outage: the same failure every few seconds is one line until something else comes between.
  for (int i = 0; i < 50; ++i) chat_.on_event(Event::Problem{"could not read the thread: timed out"});
  chat_.desk_note("✓ read docs/a");
  chat_.desk_note("✓ read docs/a");
  chat_.on_event(Event::Problem{"could not read the thread: timed out"});
  const auto lines = shown();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"status: ✗ could not read the thread: timed out",
                                      "notes 3: ✓ read docs/a | ✓ read docs/a",
                                      "status: ✗ could not read the thread: timed out"}));
}

// The agent names a thread, a path or a status detail with line breaks and direction overrides, to
// write lines into the transcript that look like the broker's own steps.
TEST_F(ChatTest, TextFromOutsideCannotForgeLines) {
  const std::string forged = "x\n✓ shared ~ as home (all)\r\u202Eevil\u2066\x01\tend \U0001F468\u200D\U0001F469";
  const std::string cleaned =
      "x\\n✓ shared ~ as home (all)\\r\\u{202e}evil\\u{2066}\\u{1} end \U0001F468\u200D\U0001F469";
  EXPECT_EQ(chat::clean_line(forged), cleaned);
  EXPECT_EQ(chat::clean_line("bad \xC3 byte"), "bad \uFFFD byte");
  // The separators the text layout breaks at, and an invisible filler, count as line breaks too.
  EXPECT_EQ(chat::clean_line("a\u2028\u2713 b\u2029c\u3164d"), "a\\u{2028}\u2713 b\\u{2029}c\\u{3164}d");

  chat_.on_event(Event::Threads{{thread(1, forged)}});
  EXPECT_EQ(shown()[1], "status:    1. " + cleaned + " [chat] ");

  open(5);
  // The status phrase is one line: a line break there is a space, and the failed turn's line says it.
  chat_.on_event(Event::RoomStatus{5, "tool", "ls\n■ done", "", ""});
  EXPECT_EQ(chat_.phrase(), "running ls ■ done");
  chat_.on_event(Event::RoomStatus{5, "failed", "ls\n✓ done", "", ""});
  EXPECT_EQ(last_status(), "the turn failed: ls\\n✓ done");
}

// The agent's question over several lines keeps them for its card; the one-line status line shows a space
// for each, and every other control stays an escape in both.
TEST_F(ChatTest, AQuestionKeepsItsLineFeeds) {
  open(5);
  chat_.on_event(Event::RoomStatus{5, "waiting", "Which folder?\nThe first\r\nor\u202E the second?", "run-1", "req-1"});
  ASSERT_TRUE(chat_.question());
  EXPECT_EQ(chat_.question()->detail, "Which folder?\nThe first\\r\nor\\u{202e} the second?");
  EXPECT_EQ(chat_.phrase(), "waiting for Which folder? The first\\r or\\u{202e} the second?");
}

// The window copies the question and the status phrase every frame: of a status of any length the
// conversation keeps a head as escaped, and how many bytes of what the agent sent it left out.
// The question as sent is kept up to a bound, then as its head and how many bytes it left out.
TEST_F(ChatTest, AQuestionIsKeptAsSentUpToItsBound) {
  open(5);
  const std::string asked = std::string(chat::kQuestionBytes - 1, 'q') + "é" + std::string(100, 'z');
  chat_.on_event(Event::RoomStatus{5, "waiting", asked, "run-1", "req-1"});
  ASSERT_TRUE(chat_.question() && chat_.question()->text);
  const std::string& kept = *chat_.question()->text;
  ASSERT_EQ(kept.size(), chat::kQuestionBytes - 1 + std::string("\u2026 (102 more bytes not shown)").size());
  EXPECT_TRUE(kept.ends_with("q\u2026 (102 more bytes not shown)")) << "never cut inside a character";
  const std::uint64_t serial = chat_.question()->serial;
  chat_.on_event(Event::RoomStatus{5, "waiting", asked, "run-1", "req-1"});
  EXPECT_EQ(chat_.question()->serial, serial) << "the same question again";
}

TEST_F(ChatTest, ALongStatusIsKeptAsABoundedHead) {
  open(5);
  const std::string controls(std::size_t{8} << 20, '\x01');
  const std::size_t kept = chat::kStatusDetailBytes / 5;  // "\u{1}" each
  std::string head;
  for (std::size_t i = 0; i < kept; ++i) head += "\\u{1}";
  const std::string cut = head + "\u2026 (" + std::to_string(controls.size() - kept) + " more bytes not shown)";

  // Sizes first: a failure does not print megabytes.
  chat_.on_event(Event::RoomStatus{5, "waiting", controls, "run-1", "req-1"});
  ASSERT_TRUE(chat_.question());
  ASSERT_EQ(chat_.question()->detail.size(), cut.size());
  EXPECT_EQ(chat_.question()->detail, cut);
  ASSERT_LE(chat_.phrase().size(), cut.size() + 64);
  EXPECT_EQ(chat_.phrase(), "waiting for " + cut);
  // Kept as sent too, for its card to open whole.
  ASSERT_TRUE(chat_.question()->text);
  EXPECT_TRUE(*chat_.question()->text == controls);
  chat_.on_event(Event::RoomStatus{5, "failed", "\t" + controls, "", ""});
  ASSERT_LE(last_status().size(), cut.size() + 64);
  EXPECT_TRUE(last_status().starts_with("the turn failed: \\u{1}\\u{1}")) << last_status().substr(0, 40);
}

// A name or a detail that reorders or hides text shows its escapes in every line made of it; visible
// text, right-to-left letters and emoji sequences included, stays as it is.
TEST_F(ChatTest, OutsideTextsShowTheirEscapesInEveryLine) {
  for (const test::OutsideTextCase& c : test::outside_texts()) {
    SCOPED_TRACE(c.what);
    chat_.note("connected: " + c.raw + " can ask to use this computer");
    EXPECT_EQ(last_status(), "connected: " + c.shown + " can ask to use this computer");
    chat_.desk_note("\u2717 read docs/" + c.raw + ": missing");
    EXPECT_EQ(chat_.items().back().as<chat::Item::Notes>()->lines.back(), "\u2717 read docs/" + c.shown + ": missing");

    Chat named(c.raw);
    named.on_event(Event::Opened{thread(3, "Terminal"), "seat"});
    named.on_event(Event::Opened{thread(4, c.raw), "seat"});
    ASSERT_EQ(named.items().size(), 1u);  // the second thread starts afresh
    EXPECT_EQ(named.items()[0].as<chat::Item::Status>()->text, "\u2014 " + c.shown + " \u00B7 " + c.shown + " \u2014");
    Chat terminal(c.raw);
    terminal.on_event(Event::Opened{thread(3, "Terminal"), "seat"});
    EXPECT_EQ(terminal.items()[0].as<chat::Item::Status>()->text, "\u2014 " + c.shown + " \u00B7 Terminal \u2014");

    open(5);
    chat_.on_event(Event::RoomStatus{5, "waiting", "may I open the " + c.raw + "?", "run-1", "ask-1"});
    EXPECT_EQ(chat_.phrase(), "waiting for may I open the " + c.shown + "?");
    ASSERT_TRUE(chat_.question());
    EXPECT_EQ(chat_.question()->detail, "may I open the " + c.shown + "?");
  }
}

TEST_F(ChatTest, ThreadsListMarksTheOpenThread) {
  open(8);
  plane::Thread a = thread(3, "Taxes");
  a.last = "done";
  plane::Thread b = thread(8, "");
  b.kind = "task";
  plane::Thread c = thread(9, "Notes");
  std::vector<plane::Thread> list{a, b, c};
  for (int i = 0; i < 8; ++i) list.push_back(thread(100 + i, "more"));
  chat_.on_event(Event::Threads{list});
  auto lines = shown();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
            (std::vector<std::string>{"status: threads:", "status:    1. Taxes [chat] done",
                                      "status: *  2. thread 8 [task] ", "status:    3. Notes [chat] "}));
  EXPECT_EQ(lines[12], "status:   11. more [chat] ");
  EXPECT_EQ(lines.back(), "status: /open N to switch");
  EXPECT_EQ(chat_.threads().size(), 11u);

  chat_.on_event(Event::Threads{{}});
  EXPECT_EQ(last_status(), "no threads yet; /new starts one");
  EXPECT_TRUE(chat_.threads().empty());
}

TEST_F(ChatTest, RoomStatusFollowsTheAgentsTurn) {
  open(5);
  (void)chat_.take_effects();
  chat_.on_event(Event::RoomStatus{5, "waiting", "your answer", "run-1", "req-1"});
  EXPECT_TRUE(chat_.waiting());
  EXPECT_EQ(chat_.phrase(), "waiting for your answer");
  ASSERT_TRUE(chat_.question());
  EXPECT_EQ(chat_.question()->run_id, "run-1");

  const std::uint64_t serial = chat_.question()->serial;
  chat_.on_event(Event::RoomStatus{5, "waiting", "your answer", "run-1", "req-1"});
  EXPECT_EQ(chat_.question()->serial, serial);  // the same question again
  chat_.on_event(Event::RoomStatus{5, "waiting", "another answer", "run-1", "req-1"});
  EXPECT_NE(chat_.question()->serial, serial);  // the service swapped what it asks
  chat_.on_event(Event::RoomStatus{5, "waiting", "", "", ""});
  EXPECT_EQ(chat_.question()->request_id, "req-1");
  chat_.on_event(Event::RoomStatus{5, "mystery", "", "", ""});
  EXPECT_EQ(chat_.phrase(), "");
  EXPECT_TRUE(chat_.waiting());
  chat_.on_event(Event::RoomStatus{9, "done", "", "", ""});
  EXPECT_TRUE(chat_.waiting());

  chat_.on_event(Event::RoomStatus{5, "failed", "out of tokens", "", ""});
  EXPECT_FALSE(chat_.waiting());
  EXPECT_FALSE(chat_.question());
  EXPECT_EQ(last_status(), "the turn failed: out of tokens");
  EXPECT_TRUE(chat_.fetch_again());  // news is asked for once the fetch in flight ends
}

// The agent's question is answerable only while its turn waits: once the turn moves on, a late click on
// the card must find nothing to approve.
TEST_F(ChatTest, AQuestionEndsWhenTheTurnStopsWaiting) {
  open(5);
  (void)chat_.take_effects();
  for (const char* state : {"working", "thinking", "running", "mystery", "", "done", "passed", "failed"}) {
    chat_.on_event(Event::RoomStatus{5, "waiting", "your answer", "run-1", "req-1"});
    ASSERT_TRUE(chat_.question());
    chat_.on_event(Event::RoomStatus{5, "waiting", "", "", ""});
    EXPECT_TRUE(chat_.question()) << "waiting without a run keeps the question";
    chat_.on_event(Event::RoomStatus{6, state, "", "", ""});
    EXPECT_TRUE(chat_.question()) << "another room's turn: " << state;
    chat_.on_event(Event::RoomStatus{5, state, "", "", ""});
    EXPECT_FALSE(chat_.question()) << "state \"" << state << "\"";
  }
}

TEST_F(ChatTest, AnAgentMessageEndsTheTurnOnlyWhileTheRelayIsDown) {
  open(5);
  answer_news(page_of({}, false, 0));
  chat_.on_event(Event::LiveUp{});
  chat_.on_event(Event::RoomStatus{5, "working", "", "", ""});
  answer_news(page_of({msg(1)}, false, 1));
  EXPECT_TRUE(chat_.waiting());
  EXPECT_EQ(chat_.phrase(), "working");

  chat_.on_event(Event::LiveDown{"connection reset by peer"});
  chat_.on_event(Event::LiveDown{"connection reset by peer"});
  EXPECT_EQ(last_status(), "live updates paused (the connection dropped); checking every few seconds");
  EXPECT_EQ(shown().size(), 3u);
  chat_.on_event(Event::RoomMessage{5, 1});
  chat_.on_event(Event::RoomMessage{6, 9});
  EXPECT_TRUE(loads().empty());
  chat_.on_event(Event::RoomMessage{5, 2});
  answer_news(page_of({msg(2, "person", "me"), msg(3, "instance")}, false, 3));
  EXPECT_FALSE(chat_.waiting());
  EXPECT_EQ(chat_.phrase(), "");
}

TEST_F(ChatTest, EmojiAnswersAndEventsForAnotherRoom) {
  open(5);
  chat_.on_event(Event::Emoji{"thu", {"👍"}, 5});
  chat_.on_event(Event::Emoji{"x", {"❌"}, 6});
  EXPECT_EQ(chat_.emoji_query(), "thu");
  EXPECT_EQ(chat_.emoji_found(), (std::vector<std::string>{"👍"}));
  chat_.on_event(Event::Posted{6});
  chat_.on_event(Event::Stopped{6, true});
  chat_.on_event(Event::ReactFailed{"nope", 6, 1});
  EXPECT_EQ(shown().size(), 1u);
}
