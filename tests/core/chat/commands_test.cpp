// The owner's commands and actions on the transcript.
#include "tests/core/chat/chat_fixture.hpp"

using namespace parvisel;
using namespace parvisel::test;

namespace {

// One text per effect: "threads", "new Tax work", "open 12", "quit", "pause", "post hi", "stop".
std::vector<std::string> described(const std::vector<chat::Effect>& effects) {
  // Effects keep their queued order. A kind not tested for below adds no text, so a test that
  // expects one needs its line here.
  std::vector<std::string> out;
  for (const chat::Effect& e : effects) {
    if (e.as<chat::Effect::ListThreads>()) out.push_back("threads");
    if (const auto* n = e.as<chat::Effect::NewThread>()) out.push_back("new " + n->name);
    if (const auto* o = e.as<chat::Effect::OpenThread>()) out.push_back("open " + std::to_string(o->id));
    if (e.as<chat::Effect::Quit>()) out.push_back("quit");
    if (e.as<chat::Effect::TogglePause>()) out.push_back("pause");
    // The room follows the @ so that a comparison also proves which thread the request is aimed
    // at.
    if (const auto* p = e.as<chat::Effect::Post>()) out.push_back("post " + p->text + " @" + std::to_string(p->room));
    if (const auto* s = e.as<chat::Effect::Stop>()) out.push_back("stop @" + std::to_string(s->room));
    if (const auto* l = e.as<chat::Effect::LoadMessages>()) out.push_back(describe(*l));
    if (const auto* a = e.as<chat::Effect::Approve>())
      out.push_back("approve " + a->run_id + " " + a->request_id + " " + a->choice);
    if (const auto* f = e.as<chat::Effect::FindEmoji>()) out.push_back("emoji " + f->query);
    if (const auto* r = e.as<chat::Effect::React>())
      out.push_back(std::string(r->on ? "react+ " : "react- ") + std::to_string(r->seq) + " " + r->emoji);
  }
  return out;
}

}  // namespace

// The number after /open is a position in the last thread list, counted from 1: with threads 10
// and 20 listed, 2 opens 20. The longest number is 2^64 + 1, which would wrap round to 1 and open
// thread 10 if overflow went unnoticed. Command names are case-sensitive and end at a space, not
// at a tab, so "/open\t2" is one unknown name, shown with the tab as a space.
TEST_F(ChatTest, SlashCommands) {
  const std::string help(chat::kHelpLine);
  struct Case {
    std::string line;
    std::vector<std::string> effects;
    std::string added;  // the line added, or "" for none
  } cases[] = {
      {"   /threads  ", {"threads"}, ""},
      {"/t", {"threads"}, ""},
      {"/Threads", {}, "unknown command /Threads — " + help},
      {"/help", {}, help},
      {"/?", {}, help},
      {"/open 2", {"open 20"}, ""},
      {"/o   +2 ", {"open 20"}, ""},
      {"/open 0", {}, "/threads first, then /open with its number"},
      {"/open -1", {}, "/threads first, then /open with its number"},
      {"/open +", {}, "/threads first, then /open with its number"},
      {"/open 3", {}, "/threads first, then /open with its number"},
      {"/open", {}, "/threads first, then /open with its number"},
      {"/open 2x", {}, "/threads first, then /open with its number"},
      {"/open 18446744073709551617", {}, "/threads first, then /open with its number"},
      {"/new", {"new "}, ""},
      {"/new  Tax work ", {"new Tax work"}, ""},
      {"/n Notes", {"new Notes"}, ""},
      {"/q", {"quit"}, ""},
      {"/quit", {"quit"}, ""},
      {"/exit", {"quit"}, ""},
      {"/s", {}, "unknown command /s — " + help},
      {"/ threads", {}, "unknown command / — " + help},
      {"/stop", {}, ""},  // not waiting: nothing
      {"/pause", {"pause"}, ""},
      {"/open\t2", {}, "unknown command /open 2 — " + help},
      {"   ", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Chat chat("Kim");
    chat.on_event(Event::Threads{{thread(10), thread(20)}});
    // Counted after the thread list arrives, because the list adds status lines of its own.
    const std::size_t before = chat.items().size();
    chat.submit(c.line);
    EXPECT_EQ(described(chat.take_effects()), c.effects);
    if (c.added.empty()) {
      EXPECT_EQ(chat.items().size(), before);
    } else {
      ASSERT_EQ(chat.items().size(), before + 1);
      EXPECT_EQ(chat.items().back().as<chat::Item::Status>()->text, c.added);
    }
  }
  // With no list received, even number 1 has nothing to point at and gets the same hint as a bad
  // number.
  Chat fresh("Kim");
  fresh.submit("/open 1");
  EXPECT_EQ(fresh.items().back().as<chat::Item::Status>()->text, "/threads first, then /open with its number");
}

TEST_F(ChatTest, AMessageIsSentOnlyToAnOpenThread) {
  chat_.submit("  hello  ");
  EXPECT_EQ(last_status(), "no thread open yet");
  // A refused text leaves just the status line: nothing is queued and no turn is awaited.
  EXPECT_TRUE(chat_.take_effects().empty());
  EXPECT_FALSE(chat_.waiting());

  open(5);
  (void)chat_.take_effects();
  chat_.submit("  hello  ");
  EXPECT_EQ(shown().back(), "mine: hello");
  EXPECT_TRUE(chat_.waiting());
  // The phrase and the waiting state begin with the submit itself, before any answer from a
  // worker.
  EXPECT_EQ(chat_.phrase(), "sending");
  EXPECT_EQ(described(chat_.take_effects()), (std::vector<std::string>{"post hello @5"}));
  const std::string huge(std::size_t{10} * 1024, 'x');
  chat_.submit(huge);
  EXPECT_EQ(shown().back(), "mine: " + huge);
}

// A message that carries files is the owner's words however it begins: "/quit" there is never run.
TEST_F(ChatTest, SendPostsEvenWhatLooksLikeACommand) {
  open(5);
  (void)chat_.take_effects();
  // submit would read the leading slash as a command; send skips that step and keeps the blank
  // line inside the text.
  chat_.send("/quit\n\n[I'm handing you a file]");
  EXPECT_EQ(described(chat_.take_effects()), (std::vector<std::string>{"post /quit\n\n[I'm handing you a file] @5"}));
  EXPECT_EQ(shown().back(), "mine: /quit\n\n[I'm handing you a file]");
}

// "sending" and "stopping" end with their requests, whatever the answer.
TEST_F(ChatTest, SendingAndStoppingEndWithTheirRequests) {
  open(5);
  // Answers the fetch that opening the thread queued. While it was in flight, the Posted event
  // below could not queue a new one at once.
  answer_news(page_of({}, false, 0));
  chat_.submit("one");
  chat_.submit("two");
  chat_.on_event(Event::Posted{5});
  // Two posts are out and one is confirmed, so the phrase stays until the second has its answer
  // too.
  EXPECT_EQ(chat_.phrase(), "sending");
  // Posted asks for new messages. Reading the loads also drains the two posts, which leaves the
  // stop as the sole effect seen further down.
  EXPECT_EQ(loads().size(), 1u);
  // The last post failing ends the turn it would have started.
  chat_.on_event(Event::Problem{"not sent: 500: oops", Event::Failed{Event::Failed::What::Post, 5}});
  EXPECT_EQ(chat_.phrase(), "");
  EXPECT_FALSE(chat_.waiting());
  EXPECT_EQ(last_status(), "✗ not sent: 500: oops");
  EXPECT_EQ(shown()[1], "mine: one");  // the text stays for the owner to send again

  chat_.on_event(Event::RoomStatus{5, "working", "", "", ""});
  chat_.stop();
  EXPECT_EQ(chat_.phrase(), "stopping");
  EXPECT_EQ(described(chat_.take_effects()), (std::vector<std::string>{"stop @5"}));
  // False means nothing was stopped: the request is over, but the turn is still the room's to end.
  chat_.on_event(Event::Stopped{5, false});
  EXPECT_EQ(chat_.phrase(), "");
  EXPECT_TRUE(chat_.waiting());  // until the room says the turn ended
  chat_.stop();
  chat_.on_event(Event::Problem{"could not stop: timed out", Event::Failed{Event::Failed::What::Stop, 5}});
  EXPECT_EQ(chat_.phrase(), "");
  chat_.stop();
  chat_.on_event(Event::Stopped{5, true});
  EXPECT_EQ(last_status(), "stopped");
  EXPECT_EQ(chat_.phrase(), "");
}

TEST_F(ChatTest, ReactionsToggleAtOnceAndAFailureRestoresTheFirstList) {
  auto reactions_of = [&](std::int64_t seq) {
    for (const chat::Item& item : chat_.items())
      if (const auto* m = item.as<chat::Item::Message>(); m && m->msg.seq == seq) return m->msg.reactions;
    return std::vector<plane::Reaction>{{"(no message)", 0, false}};
  };
  open(5);
  plane::Msg m = msg(1);
  m.reactions = {{"👍", 2, false}, {"🎉", 1, true}};
  answer_news(page_of({m}, false, 1));

  // The owner had not reacted with this one, so 2 becomes 3 and is marked as the owner's.
  chat_.react(1, "👍");
  auto now = reactions_of(1);
  EXPECT_EQ(now, (std::vector<plane::Reaction>{{"👍", 3, true}, {"🎉", 1, true}}));
  chat_.react(1, "👍");
  chat_.react(1, "🎉");
  now = reactions_of(1);
  // The second toggle takes 👍 back to 2. 🎉 had the owner as its one reactor, so it falls to 0 and
  // its entry goes.
  EXPECT_EQ(now, (std::vector<plane::Reaction>{{"👍", 2, false}}));
  chat_.react(1, "🚀");
  // No message 99 is held, so this toggle queues no request.
  chat_.react(99, "🚀");
  EXPECT_EQ(described(chat_.take_effects()),
            (std::vector<std::string>{"react+ 1 👍", "react- 1 👍", "react- 1 🎉", "react+ 1 🚀"}));
  // What is kept for undoing is the list from before the first toggle, not from before the latest
  // one.
  EXPECT_EQ(chat_.unconfirmed().at(1), m.reactions);

  // A change from the relay does not overwrite a toggle still unconfirmed.
  chat_.on_event(Event::Reactions{{{1, {}}}, 5, 3});
  // The relay's list for message 1 is empty, yet 👍 and 🚀 both stay.
  EXPECT_EQ(reactions_of(1).size(), 2u);
  chat_.on_event(Event::ReactFailed{"429: slow down", 5, 1});
  // One failure undoes all four toggles at once and forgets the saved list. The status line drops
  // the leading "429: ".
  EXPECT_EQ(reactions_of(1), m.reactions);
  EXPECT_EQ(last_status(), "could not react: slow down");
  EXPECT_TRUE(chat_.unconfirmed().empty());

  chat_.react(1, "👍");
  chat_.on_event(Event::Reacted{{{"👍", 9, true}}, 5, 1, 8});
  // The service's list replaces the local guess, which had 👍 at 3, and the revision that came with
  // it is kept.
  EXPECT_EQ(reactions_of(1), (std::vector<plane::Reaction>{{"👍", 9, true}}));
  EXPECT_EQ(chat_.reactions_rev(), 8);
}

TEST_F(ChatTest, AnswersOlderHistoryAndEmoji) {
  chat_.answer("once");
  chat_.load_older();
  chat_.find_emoji("thumbs");
  // With no thread open, none of the three calls has a room to ask about, so no effect is queued.
  EXPECT_TRUE(chat_.take_effects().empty());

  open(5);
  answer_news(page_of(run_of(40, 41), true, 41));
  chat_.on_event(Event::RoomStatus{5, "waiting", "approval", "run-7", "req-2"});
  chat_.answer("session");
  // The first answer uses up the question, so this second one sends no approval and leaves the
  // phrase alone. The turn goes on waiting until the room reports otherwise.
  chat_.answer("once");
  EXPECT_EQ(chat_.phrase(), "you answered session");
  EXPECT_TRUE(chat_.waiting());

  chat_.load_older();
  // The first request is still in flight, so this call adds none. That request starts from 40, the
  // lowest number held.
  chat_.load_older();
  chat_.find_emoji("  thumbs ");
  chat_.on_event(Event::Emoji{"th", {"👍"}, 5});
  // A blank search asks for nothing and clears the query and results that the "th" answer left.
  chat_.find_emoji("   ");
  EXPECT_EQ(chat_.emoji_query(), "");
  EXPECT_TRUE(chat_.emoji_found().empty());
  EXPECT_EQ(described(chat_.take_effects()),
            (std::vector<std::string>{"approve run-7 req-2 session", "older 40 seat-a", "emoji thumbs"}));
}
