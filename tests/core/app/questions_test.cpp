// The owner's questions: answers in the window and on the web, grants and re-decision, withdrawal,
// expiry, pause and the link going away.
#include "tests/core/app/app_fixture.hpp"
#include "tests/support/browser_double.hpp"

namespace parvisel::test {
namespace {

using app::Choice;
using app::Tool;

// Two small files in the share serve every test here. A test picks the folder's mode with make,
// sends requests with call, answers them or feeds in events, then compares four things: the queue,
// the replies to the agent, the owner's log and the notes.
class Questions : public AppTest {
 protected:
  void SetUp() override {
    put("a.txt", "alpha");
    put("b.txt", "beta");
  }
  // Ids come out in queue order, so comparing with a list checks both which questions are left and
  // which one is at the front.
  std::vector<std::string> queued() const {
    std::vector<std::string> ids;
    for (const app::Pending& p : app_->queue) ids.push_back(p.id);
    return ids;
  }
};

// An until-quit answer does two things: it carries out the question it was given to, then decides
// the waiting ones again under the new grant. The grant covers one kind of work in one folder, so
// the read r2 goes through and the edit r3 stays.
TEST_F(Questions, UntilQuitRunsTheQuestionThenLetsTheWaitingOnesThrough) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})");
  call("r2", "read", R"({"root":"docs","path":"b.txt"})");
  call("r3", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha","new_string":"x"})");
  // A read is queued inside call itself, but an edit reaches the queue through a worker's event,
  // so the events have to be pumped before all three are there.
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 3; }));

  app().answer("r1", Choice::UntilQuit);
  EXPECT_NE(reply_for("r1").find(R"("text":"alpha")"), std::string::npos);
  EXPECT_NE(reply_for("r2").find(R"("text":"beta")"), std::string::npos);
  EXPECT_EQ(queued(), (std::vector<std::string>{"r3"}));  // edits were not granted
  // Both reads are logged as done, yet "by" differs: r1 names the owner's own choice, r2 the grant
  // that choice left behind.
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"tool":"read","what":"read docs/a.txt","outcome":"done","by":"you allowed it until you quit"})");
  EXPECT_EQ(
      lines[1],
      R"({"tool":"read","what":"read docs/b.txt","outcome":"done","by":"reads allowed in this folder for this session"})");
  EXPECT_NE(std::find(notes().begin(), notes().end(), "allowed: reads in docs until you quit"), notes().end());
}

TEST_F(Questions, AnswersFromTheWindowAndTheWeb) {
  make("ask");
  app().web_answers = true;
  call("r1", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha","new_string":"x"})");
  // Waiting here puts r1 at the front. Were the two reads sent at once, they would be queued
  // before the edit was ready, and the window's answers below would meet another front question.
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));  // made ready on a worker first
  call("r2", "read", R"({"root":"docs","path":"a.txt"})");
  call("r3", "read", R"({"root":"docs","path":"b.txt"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 3; }));

  app().on_event(Event::Answer{"r2", Choice::No});  // not the front one: the web names its question
  EXPECT_EQ(reply_for("r2"), R"({"ok":false,"denied":true,"error":"The owner said no."})");
  EXPECT_EQ(last_log(),
            R"j({"tool":"read","what":"read docs/a.txt","outcome":"refused: The owner said no.","by":"owner (web)"})j");
  app().answer("r3", Choice::No);  // the window answers only the front one
  // With r2 gone the queue is r1, r3. The window's answer for r3 is ignored without a reply, and
  // r3 stays open for the web's answer further down.
  EXPECT_FALSE(replies_.find("r3"));
  app().answer("r1", Choice::No);
  EXPECT_EQ(last_log(),
            R"({"tool":"edit","what":"edit docs/a.txt","outcome":"refused: The owner said no.","by":"owner"})");

  // The same choice made on the web carries "(from the web)" into both the log line and the
  // grant's note, so the owner can tell later where a grant was given.
  app().on_event(Event::Answer{"r3", Choice::UntilQuit});
  EXPECT_NE(reply_for("r3").find(R"("text":"beta")"), std::string::npos);
  EXPECT_EQ(
      last_log(),
      R"j({"tool":"read","what":"read docs/b.txt","outcome":"done","by":"you allowed it until you quit (from the web)"})j");
  EXPECT_NE(std::find(notes().begin(), notes().end(), "allowed: reads in docs until you quit (from the web)"),
            notes().end());

  app().on_event(Event::Answer{"gone", Choice::Once});  // unknown ids do nothing at all
  app().web_answers = false;
  // This path climbs out of the share, so r4 does not become a question; the one entry waited for
  // is r5, an edit that the read grant does not cover.
  call("r4", "read", R"({"root":"docs","path":"../x"})");
  call("r5", "edit", R"({"root":"docs","path":"b.txt","old_string":"beta","new_string":"y"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));
  // The switch counts when the answer arrives: with web answers off, a valid id and choice only
  // produce a note, and r5 keeps waiting for the window.
  app().on_event(Event::Answer{"r5", Choice::Once});
  EXPECT_EQ(last_note(), "an answer came from the web, but this computer only takes answers typed here");
  EXPECT_EQ(queued(), (std::vector<std::string>{"r5"}));
}

TEST_F(Questions, AnAnswerForAQuestionReplacedMeanwhileDoesNothing) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})");
  call("r2", "read", R"({"root":"docs","path":"b.txt"})");
  // The window shows r1; the agent withdraws it before the owner's click lands.
  app().on_event(Event::Cancel{"r1"});
  EXPECT_EQ(last_note(), "… read docs/a.txt was withdrawn");
  EXPECT_EQ(last_log(), R"({"tool":"read","what":"read docs/a.txt","outcome":"withdrawn","by":"agent"})");
  // By now r2 is at the front. The answer carries the id the owner saw, so a late click meant for
  // r1 must not allow r2. No reply is sent for either: r1 was withdrawn and r2 still waits.
  app().answer("r1", Choice::Once);
  EXPECT_EQ(queued(), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(replies_.count(), 0u);
}

// A read checked on arrival and answered later is checked again: meanwhile a folder on its way may
// have become a link out of the share.
TEST_F(Questions, AReadThatWaitedIsResolvedAgainWhenAllowed) {
  make("ask");
  put("sub/plan.txt", "inside");
  dir_.write("outside/plan.txt", "SECRET");
  call("r1", "read", R"({"root":"docs","path":"sub/plan.txt"})");
  // The path has passed its first check here, while sub is still a plain folder inside the share.
  ASSERT_EQ(queued(), (std::vector<std::string>{"r1"}));
  // The real folder has to move away first, because a link cannot be created over an existing
  // name. Afterwards the same sub/plan.txt leads to outside/plan.txt.
  std::filesystem::rename(share_ / "sub", dir_ / "moved");
  std::filesystem::create_directory_symlink(dir_ / "outside", share_ / "sub");
  app().answer("r1", Choice::Once);
  const std::string reply = reply_for("r1");
  // Two checks are needed: the outside text must not leak, and the refusal must come from the path
  // leaving the share, not from some unrelated failure.
  EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
  EXPECT_NE(reply.find("leaves the shared folder"), std::string::npos) << reply;
}

// The agent picks request ids; the owner's answer is matched by the broker's own serial, so a request
// withdrawn and sent again under the same id is a new request to the window.
TEST_F(Questions, ARequestSentAgainUnderAWithdrawnIdIsANewRequest) {
  make("ask");
  call("x", "read", R"({"root":"docs","path":"a.txt"})");
  ASSERT_EQ(app().queue.size(), 1u);
  // The serial is copied out before the cancel, since the queue entry it belongs to is removed by
  // it.
  const std::uint64_t shown = app().queue.front().serial;
  EXPECT_NE(shown, 0u);
  app().on_event(Event::Cancel{"x"});
  call("x", "read", R"({"root":"docs","path":"b.txt"})");
  ASSERT_EQ(app().queue.size(), 1u);
  // Both requests are called "x", so a window comparing ids would take the second for the question
  // it already shows. Only the serial tells them apart.
  EXPECT_NE(app().queue.front().serial, shown);
}

// A command grant is keyed by tool, folder and exact text. Allowing r1 stores run, docs, "echo
// one", which also releases r3 with the same text, while r2 differs by one word and is still
// asked.
TEST_F(Questions, CommandGrantsAreForTheExactTextAndTheTool) {
  make("ask");
  call("r1", "run", R"({"root":"docs","command":"echo one"})");
  call("r2", "run", R"({"root":"docs","command":"echo two"})");
  call("r3", "run", R"({"root":"docs","command":"echo one"})");
  app().answer("r1", Choice::UntilQuit);
  EXPECT_TRUE(last_note().starts_with("▶ run `echo one`")) << last_note();
  // Commands run on workers, so both replies and an empty running map are waited for before the
  // queue is compared.
  ASSERT_TRUE(pump_until([&] { return replies_.find("r1") && replies_.find("r3") && app().running.empty(); }));
  EXPECT_EQ(queued(), (std::vector<std::string>{"r2"}));
  EXPECT_NE(std::find(notes().begin(), notes().end(), "allowed: this exact command until you quit"), notes().end());
  EXPECT_TRUE(app().policy.commands.contains({"run", "docs", "echo one"}));
}

TEST_F(Questions, ExpiryDropsDueQuestionsAndLogsThem) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})", 0);
  call("r2", "read", R"({"root":"docs","path":"a.txt"})", 60000);
  call("r3", "read", R"({"root":"docs","path":"a.txt"})", UINT64_MAX);  // "never", not a wrapped "at once"
  // The time is taken after the calls, so r1, given 0 to wait, is already due at it while r2 with
  // 60000 is not.
  const auto now = app::Clock::now();
  EXPECT_EQ(app().expire(now), 1u);
  EXPECT_EQ(queued(), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(last_note(), "1 request(s) expired unanswered");
  EXPECT_EQ(last_log(), R"({"tool":"read","what":"read docs/a.txt","outcome":"expired","by":"deadline"})");
  // The front is r2 now that r1 is gone. Being due includes the deadline itself, so a question
  // ends at that very moment and not one tick later.
  EXPECT_EQ(app().expire(app().queue.front().deadline), 1u);  // exactly at its deadline
  // Even a hundred years on, r3 is not due: the largest wait must be capped when it is turned into
  // a deadline, since an overflow would land in the past and expire it at once.
  EXPECT_EQ(app().expire(now + std::chrono::hours(24 * 365 * 100)), 0u);
  // Expired requests are logged for the owner, but no reply goes to the agent.
  EXPECT_EQ(replies_.count(), 0u);
}

TEST_F(Questions, PauseRefusesWaitingQuestionsInOrderAndStopsRuns) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})");
  call("r2", "read", R"({"root":"docs","path":"b.txt"})");
  call("r3", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha","new_string":"x"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 3; }));
  // The grant is put in directly, so r4 starts at once while the three questions stay in the
  // queue; the pause then meets both kinds of work.
  app().policy.commands.insert({"run", "docs", "sleep 30"});
  call("r4", "run", R"({"root":"docs","command":"sleep 30"})");
  ASSERT_EQ(app().running.size(), 1u);

  // The pause refuses the queue from front to back, then stops the runs. The log positions below
  // depend on that order: index 0 is the run's start, 1 to 3 the refusals, 4 the stop.
  app().toggle_pause();
  EXPECT_TRUE(app().queue.empty() && app().running.empty());
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);  // the run's start, three refusals, the run's stop
  EXPECT_EQ(
      lines[1],
      R"({"tool":"read","what":"read docs/a.txt","outcome":"refused: the owner has paused their computer","by":"pause"})");
  EXPECT_EQ(
      lines[3],
      R"({"tool":"edit","what":"edit docs/a.txt","outcome":"refused: the owner has paused their computer","by":"pause"})");
  EXPECT_EQ(lines[4], R"({"tool":"run","what":"run `sleep 30` in docs","outcome":"stopped: you paused","by":"pause"})");
  EXPECT_EQ(last_activity(), "■ run `sleep 30` in docs: stopped: you paused");
  // The stopped run still answers the agent, and its end writes nothing more.
  EXPECT_NE(reply_for("r4").find(R"("cancelled":true)"), std::string::npos);
  // The worker reports the end later, through an event. Only once that has been handled does the
  // unchanged count of five log lines prove that the end added none.
  ASSERT_TRUE(pump_until([&] { return runs_ended_ == 1; })) << "the stopped run never ended";
  EXPECT_EQ(log_lines().size(), 5u);

  app().toggle_pause();
  EXPECT_EQ(last_note(), "resumed");
  EXPECT_FALSE(app().policy.paused);
}

// Held from the web, every request is refused until the web resumes it, whatever the folder lets through.
TEST_F(Questions, AHoldFromTheWebRefusesEveryRequestUntilResumedThere) {
  put("sub/keep.txt", "kept");
  make("all");
  // The browser is enabled with a double behind it, so the browser requests below are refused
  // because of the hold and not because there is no browser.
  app().browser.enabled = true;
  app().launcher = std::make_shared<FakeLauncher>(std::make_shared<FakeBrowser>());
  // The mode is "ask" for just one request, to get a waiting question, and then goes back to
  // "all", where the folder itself would let the work through.
  app().roots[0].mode = "ask";  // one question waits when the hold comes
  call("q2", "run", R"({"root":"docs","command":"touch asked"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));
  app().roots[0].mode = "all";

  app().on_event(Event::Held{true});
  EXPECT_EQ(last_note(), "paused from the web: every request is refused until you resume it there");
  EXPECT_TRUE(app().queue.empty()) << "a question waiting at the hold is refused with it";
  EXPECT_EQ(reply_for("q2"), R"({"ok":false,"denied":true,"error":"the owner has paused their computer"})");
  // The question has already been refused, so this late yes must not start its command; the
  // missing file "asked" shows that below.
  app().answer("q2", Choice::Once);

  const std::string refused = R"({"ok":false,"denied":true,"error":"the owner has paused their computer"})";
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"read", R"({"root":"docs","path":"a.txt"})"},
      {"list", R"({"root":"docs","path":"."})"},
      {"edit", R"({"root":"docs","path":"b.txt","old_string":"beta","new_string":"x"})"},
      {"write", R"({"root":"docs","path":"new.txt","content":"x"})"},
      {"run", R"({"root":"docs","command":"touch ran"})"},
      {"save_part", R"({"transfer":"t1","offset":0,"data":"eA=="})"},
      {"request_access", Json{{"path", dir_.mkdir("more").string()}, {"mode", "read"}}.dump()},
      {"request_access", R"({"browser":true})"},
      {"browser", R"({"action":"snapshot"})"},
  };
  // Each request gets an id of its own, h0 to h8, because a repeated id could be turned away with
  // a different error.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string id = "h" + std::to_string(i);
    call(id, calls[i].first, calls[i].second);
    EXPECT_EQ(reply_for(id), refused) << calls[i].first << " " << calls[i].second;
  }
  // Worker events still on their way are handled first, so that a change slipping past the hold
  // would show in the files checked next.
  drain();
  EXPECT_TRUE(app().queue.empty() && app().running.empty());
  EXPECT_EQ(slurp(share_ / "a.txt"), "alpha");
  EXPECT_EQ(slurp(share_ / "b.txt"), "beta");
  EXPECT_FALSE(std::filesystem::exists(share_ / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(share_ / "ran") || std::filesystem::exists(share_ / "asked"));
  EXPECT_FALSE(app().policy.paused) << "the broker's own pause is the owner's, not the web's";

  app().on_event(Event::Held{false});
  EXPECT_EQ(last_note(), "resumed from the web");
  call("r1", "read", R"({"root":"docs","path":"sub/keep.txt"})");
  EXPECT_NE(reply_for("r1").find(R"("text":"kept")"), std::string::npos) << reply_for("r1");
}

TEST_F(Questions, TheLinkGoingAwayDropsQuestionsWithALogLineEach) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})");
  call("r2", "read", R"({"root":"docs","path":"b.txt"})");
  // A lost link empties the queue with one note giving the count, but one log line for each
  // request. No replies are sent, which the zero at the end of the test confirms.
  app().on_event(Event::LinkDown{"the stream ended"});
  EXPECT_EQ(last_note(), "2 request(s) dropped with the link");
  EXPECT_TRUE(app().queue.empty());
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(last_log(), R"({"tool":"read","what":"read docs/b.txt","outcome":"dropped with the link","by":"link"})");
  app().on_event(Event::LinkDown{"again"});
  EXPECT_EQ(notes().size(), 4u);  // hello, two questions, the drop line: nothing new

  // A new session has to begin before the takeover, so that there is a waiting question for it to
  // drop.
  app().on_event(Event::Hello{"s2"});
  call("r3", "read", R"({"root":"docs","path":"a.txt"})");
  app().on_event(Event::Replaced{"Work Mac"});
  EXPECT_EQ(app().status, "Work Mac took over; stopped");
  EXPECT_EQ(last_note(), "another desktop (Work Mac) connected to Kim; this one stopped");
  EXPECT_TRUE(app().queue.empty());
  EXPECT_EQ(last_log(),
            R"({"tool":"read","what":"read docs/a.txt","outcome":"dropped: another desktop took over","by":"link"})");
  EXPECT_EQ(replies_.count(), 0u);
}

TEST_F(Questions, ARequestIdAlreadyInUseIsTurnedAway) {
  make("ask");
  call("r1", "read", R"({"root":"docs","path":"a.txt"})");
  call("r1", "read", R"({"root":"docs","path":"b.txt"})");
  // The duplicate gets an error under the shared id, without "denied", as no owner refused it. The
  // first r1 keeps its place and its question.
  EXPECT_EQ(reply_for("r1"),
            R"({"ok":false,"error":"request r1 is already being handled; give every request an id of its own"})");
  ASSERT_EQ(app().queue.size(), 1u);
  EXPECT_EQ(app().queue.front().what, "read docs/a.txt");

  // A second run under a running id never takes the first's place: the first stays stoppable.
  app().policy.commands.insert({"run", "docs", "sleep 30"});
  call("r2", "run", R"({"root":"docs","command":"sleep 30"})");
  // This command has no grant, so it would become a question if it were accepted. Ids of running
  // commands count as in use, just like those of waiting questions.
  call("r2", "run", R"({"root":"docs","command":"true"})");
  ASSERT_EQ(app().running.size(), 1u);
  EXPECT_EQ(app().running.at("r2").what, "run `sleep 30` in docs");
  app().on_event(Event::Cancel{"r2"});
  EXPECT_EQ(last_note(), "■ run `sleep 30` in docs: stopped, the agent withdrew it");
  EXPECT_TRUE(app().running.empty());
  // Three replies are due: the errors for the second r1 and the second r2, and the stopped run's
  // own result. The first r1 is still an open question.
  ASSERT_TRUE(pump_until([&] { return replies_.count() == 3; }));
}

// Whether old_string is in the file is itself knowledge about its content. The owner sees the
// mismatch in the preview, but the agent hears of it only after a yes, or it could probe a file it
// may not read.
TEST_F(Questions, ChangeThatCannotBeMadeIsToldOnlyAfterTheOwnersYes) {
  make("ask");
  call("r1", "edit", R"({"root":"docs","path":"a.txt","old_string":"secret?","new_string":"x"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));
  EXPECT_EQ(app().queue.front().preview, "old_string is not in the file; read it again and copy the text exactly");
  // An edit grant is not a read grant: a second such probe is still asked.
  app().answer("r1", Choice::UntilQuit);
  // The owner agreed, so the reply is a plain error without "denied", and the log names "prepare"
  // as the step that failed.
  EXPECT_EQ(reply_for("r1"),
            R"({"ok":false,"error":"old_string is not in the file; read it again and copy the text exactly"})");
  EXPECT_EQ(
      last_log(),
      R"({"tool":"edit","what":"edit docs/a.txt","outcome":"error: old_string is not in the file; read it again and copy the text exactly","by":"prepare"})");
  // Edits in docs are granted by now, but "alpha?" does not match "alpha" either, so the request
  // still waits. A no then gives the usual refusal and does not mention the mismatch.
  call("r2", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha?","new_string":"x"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));
  EXPECT_FALSE(replies_.find("r2"));
  app().answer("r2", Choice::No);
  EXPECT_EQ(reply_for("r2"), R"({"ok":false,"denied":true,"error":"The owner said no."})");
}

// The label must tell the owner how far the second choice reaches: listing counts as a read, a git
// change as an edit, and a command covers its exact text whatever the folder. For an access
// request the same choice means sharing read only.
TEST(ChoiceLabel, ByTool) {
  EXPECT_EQ(app::choice_label(Tool::List, std::nullopt), "allow reads in this folder until you quit");
  EXPECT_EQ(app::choice_label(Tool::Run, "docs"), "allow this exact command until you quit");
  EXPECT_EQ(app::choice_label(Tool::GitChange, "docs"), "allow edits in docs until you quit");
  EXPECT_EQ(app::choice_label(Tool::GitPush, "docs"), "allow pushing docs until you quit");
  EXPECT_EQ(app::choice_label(Tool::Browser, "example.org"), "allow example.org until you quit");
  EXPECT_EQ(app::choice_label(Tool::RequestAccess, std::nullopt), "share it read only");
}

}  // namespace
}  // namespace parvisel::test
