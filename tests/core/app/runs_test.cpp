// Running approved work: commands and git plans on run workers that can be stopped, slow reads on
// workers that leave the window's thread free, quick reads at once.
#include <functional>
#include <chrono>

#include "core/util/process.hpp"
#include "tests/core/app/app_fixture.hpp"
#include "tests/core/tools/git_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::test {
namespace {

using namespace std::chrono_literals;
using app::Choice;

TEST(RunOutcome, FirstMatchWins) {
  struct Case {
    const char* result;
    const char* outcome;
  } cases[] = {
      {R"({"error":"could not start the command: x"})", "could not start the command: x"},
      {R"({"output":"","cancelled":true,"timed_out":true,"exit_code":0})", "stopped"},
      {R"({"output":"","timed_out":true,"signal":9})", "stopped: it ran past its time"},
      {R"({"exit_code":0})", "exit 0"},
      {R"({"exit_code":3})", "exit 3"},
      {R"({"exit_code":-2})", "exit -2"},
      {R"({"signal":9})", "ended by a signal"},
      {R"({"exit_code":null})", "ended by a signal"},
      {R"({"exit_code":1.5})", "ended by a signal"},
      {R"({"exit_code":18446744073709551615})", "ended by a signal"},
      {R"({"error":7,"exit_code":1})", "exit 1"},
      {"[]", "ended by a signal"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::run_outcome(*json::parse_strict(c.result)), c.outcome) << c.result;
}

TEST_F(AppTest, CancelStopsTheRunAtOnceAndItsEndWritesNothing) {
  make("all");
  call("r1", "run", R"({"root":"docs","command":"sleep 600"})");
  ASSERT_EQ(app().running.size(), 1u);
  app().on_event(Event::Cancel{"r1"});
  EXPECT_TRUE(app().running.empty());
  EXPECT_EQ(last_note(), "■ run `sleep 600` in docs: stopped, the agent withdrew it");
  EXPECT_NE(reply_for("r1").find(R"("cancelled":true)"), std::string::npos);
  ASSERT_TRUE(pump_until([&] { return runs_ended_ == 1; })) << "the stopped run never ended";
  EXPECT_EQ(last_note(), "■ run `sleep 600` in docs: stopped, the agent withdrew it");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[1],
      R"({"tool":"run","what":"run `sleep 600` in docs","outcome":"stopped, the agent withdrew it","by":"agent"})");

  app().on_event(Event::Cancel{"nobody"});
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(AppTest, DisconnectStopsEveryRunWithAnActivityLineEach) {
  make("all");
  for (const char* id : {"r1", "r2", "r3"}) call(id, "run", R"({"root":"docs","command":"sleep 600"})");
  ASSERT_EQ(app().running.size(), 3u);
  const auto notes_before = notes().size();
  app().on_event(Event::Released{});
  EXPECT_TRUE(app().running.empty());
  int stopped = 0;
  for (const std::string& line : app().activity)
    stopped += line.ends_with("■ run `sleep 600` in docs: stopped: disconnected from the web");
  EXPECT_EQ(stopped, 3);
  EXPECT_EQ(notes().size(), notes_before + 1);  // only the disconnect line reaches the transcript
  EXPECT_EQ(
      last_log(),
      R"({"tool":"run","what":"run `sleep 600` in docs","outcome":"stopped: disconnected from the web","by":"link"})");
  // Each run still answers through the session it started in; its end writes nothing more.
  ASSERT_TRUE(pump_until([&] { return replies_.count() == 3; }));
  ASSERT_TRUE(pump_until([&] { return runs_ended_ == 3; })) << "the stopped runs never ended";
  EXPECT_EQ(log_lines().size(), 6u);
  for (const Reply& r : replies_.all()) EXPECT_NE(json::dump(r.body).find(R"("cancelled":true)"), std::string::npos);
}

TEST_F(AppTest, ACommandsLineBreaksStayInsideItsStopLine) {
  make("all");
  call("r1", "run", Json{{"root", "docs"}, {"command", "sleep 30\n12:00:00Z \u2713 read secrets\u2028"}}.dump());
  ASSERT_EQ(app().running.size(), 1u);
  app().on_event(Event::Released{});
  ASSERT_TRUE(app().running.empty());
  std::vector<std::string> stops;
  for (const std::string& line : app().activity)
    if (line.find("stopped") != std::string::npos) stops.push_back(line.substr(10));
  EXPECT_EQ(stops, (std::vector<std::string>{"\u25A0 run `sleep 30\\n12:00:00Z \u2713 read secrets\\u{2028}` in docs: "
                                             "stopped: disconnected from the web"}));
}

TEST_F(AppTest, WithoutAChannelARunIsCarriedOutOnTheCallingThread) {
  make("all", false);
  call("r1", "run", R"({"root":"docs","command":"echo hi"})");
  EXPECT_NE(reply_for("r1").find(R"("output":"hi\n")"), std::string::npos);
  EXPECT_EQ(last_note(), "■ run `echo hi` in docs: exit 0");
  EXPECT_TRUE(app().running.empty());
}

TEST_F(AppTest, ADocumentIsReadOnAWorkerWhileOtherRequestsAreAnswered) {
  auto made = process::run({"sh", "-c", "printf '.PP\\nQuarterly numbers\\n' | groff -k -ms -Tpdf"});
  ASSERT_TRUE(made && made->exit_code == 0);
  put("report.pdf", made->out);
  put("a.txt", "quick");
  put("broken.pdf", "%PDF-1.4 this is not a document");
  std::filesystem::create_symlink("report.pdf", share_ / "alias.txt");
  make("all");

  call("r1", "read", R"({"root":"docs","path":"report.pdf"})");
  call("r2", "read", R"({"root":"docs","path":"broken.pdf"})");
  call("r3", "read", R"({"root":"docs","path":"a.txt"})");
  // The plain file is answered at once; the documents only through their workers' events.
  call("r4", "read", R"({"root":"docs","path":"alias.txt"})");  // a document behind a text file's name
  EXPECT_TRUE(replies_.find("r3"));
  EXPECT_FALSE(replies_.find("r1"));
  EXPECT_FALSE(replies_.find("r2"));
  EXPECT_FALSE(replies_.find("r4"));
  EXPECT_NE(reply_for("r4").find("Quarterly numbers"), std::string::npos);
  EXPECT_NE(reply_for("r1").find("Quarterly numbers"), std::string::npos);
  const std::string broken = reply_for("r2");
  ASSERT_TRUE(broken.starts_with(R"({"ok":false,"error":")")) << broken;
  const std::string why = json::parse_strict(broken)->at("error").get<std::string>();
  EXPECT_NE(std::find(log_lines().begin(), log_lines().end(),
                      json::dump(Json{{"tool", "read"},
                                      {"what", "read docs/broken.pdf"},
                                      {"outcome", "error: " + why},
                                      {"by", "this folder lets reads through"}})),
            log_lines().end());
  EXPECT_EQ(replies_.all().front().id, "r3");
}

TEST_F(AppTest, ShutdownStopsRunsAndWaitsForItsWorkersBriefly) {
  make("all");
  call("r1", "run", R"({"root":"docs","command":"sleep 600"})");
  const auto pid = app().running.at("r1").pid;
  ASSERT_TRUE(eventually([&] { return pid->load() != 0; }));
  // The run outlasts any wait here: only its stop lets its worker answer, which it may do after the broker
  // has gone.
  app_.reset();
  ASSERT_TRUE(eventually([&] { return replies_.find("r1").has_value(); }));
  EXPECT_NE(json::dump(replies_.find("r1")->body).find(R"("cancelled":true)"), std::string::npos);
}

// The owner's record shows no start without an end, even when Parvisel quits in between.
TEST_F(AppTest, QuittingEndsEveryStartedRunAndAskedQuestionInTheLog) {
  make_with({{"docs", share_.string(), "all"}, {"asked", dir_.mkdir("asked").string(), "ask"}});
  dir_.write("asked/a.txt", "x");
  call("r1", "run", R"({"root":"docs","command":"sleep 60"})");
  call("q1", "read", R"({"root":"asked","path":"a.txt"})");
  ASSERT_EQ(app().queue.size(), 1u);
  app_.reset();
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{
          R"({"tool":"run","what":"run `sleep 60` in docs","outcome":"started","by":"this folder lets commands through"})",
          R"({"tool":"run","what":"run `sleep 60` in docs","outcome":"stopped: Parvisel is quitting","by":"quit"})",
          R"({"tool":"read","what":"read asked/a.txt","outcome":"dropped: Parvisel is quitting","by":"quit"})",
      }));
}

// A read that ends on its worker after the link came back under a new session answers the
// session it was asked in, as runs do: the new session may use the same request id for something else.
TEST_F(AppTest, AWorkersAnswerGoesToTheSessionItWasAskedIn) {
  put("scan.pdf", "%PDF-1.4 not really");  // read on a worker
  make("all");
  call("r1", "read", R"({"root":"docs","path":"scan.pdf"})");
  app().on_event(Event::LinkDown{"connection reset"});
  app().on_event(Event::Hello{"s2"});
  ASSERT_TRUE(pump_until([&] { return replies_.find("r1").has_value(); }));
  EXPECT_EQ(replies_.find("r1")->session, "s1");
}

// Whatever wrote the repository's settings (a command the owner approved, another program), the owner
// then approves a harmless-looking push. `plant` names programs in the repository's settings.
class GitPush : public GitTest {
 protected:
  Replies replies_;
  EnvGuard settings_{"PARVISEL_HOME", (dir_ / "settings").string()};

  // The remote lies inside the share: a local remote elsewhere is refused before anything runs.
  std::filesystem::path work() {
    auto work = repo("work");
    auto remote = dir_.mkdir("work/remote.git");
    git(remote, {"init", "-q", "--bare", "-b", "main"});
    git(work, {"remote", "add", "origin", remote.string()});
    git(work, {"push", "-q", "origin", "main"});
    git(work, {"branch", "-q", "--set-upstream-to=origin/main"});
    dir_.write("work/more", "x\n");
    git(work, {"add", "more"});
    git(work, {"commit", "-q", "-m", "more"});
    return work;
  }

  // The owner approves the push once; its reply.
  Json push_approved(const std::filesystem::path& work, const std::function<void()>& while_asked = {}) {
    auto [tx, rx] = event_channel();
    App app("Kim", "studio", {{"work", work.string(), "careful"}}, replies_.fn(), std::nullopt);
    app.sender = tx;
    app.on_event(Event::Hello{"s1"});
    app.on_event(Event::Call{"r1", "git_push", Json{{"root", "work"}}, 900000});
    // A push the gate refuses is answered before the owner is asked.
    while (app.queue.empty() && !replies_.find("r1"))
      if (auto e = rx.recv_for(20s))
        app.on_event(std::move(*e));
      else
        break;
    if (!app.queue.empty()) {
      if (while_asked) while_asked();
      app.answer("r1", Choice::Once);
    }
    while (!replies_.find("r1") || !app.running.empty())
      if (auto e = rx.recv_for(20s))
        app.on_event(std::move(*e));
      else
        break;
    auto r = replies_.find("r1");
    return r ? r->body : Json();
  }
};

TEST_F(GitPush, ApprovedPushRunsNoHookOrMonitorTheRepositoryNames) {
  auto repo = work();
  auto hooks = dir_.mkdir("work/.hooks");
  std::filesystem::copy_file(trap("pre-push"), hooks / "pre-push");
  git(repo, {"config", "core.hooksPath", hooks.string()});
  git(repo, {"config", "core.fsmonitor", trap("fsmonitor")});
  const Json body = push_approved(repo);
  EXPECT_EQ(app::run_outcome(body["result"]), "exit 0") << json::dump(body);
  EXPECT_FALSE(ran("pre-push"));
  EXPECT_FALSE(ran("fsmonitor"));
}

// The repository names programs for the remote side and for ssh: the push is refused before either runs.
TEST_F(GitPush, ApprovedPushRunsNoRemoteProgramTheRepositoryNames) {
  auto repo = work();
  auto plant = [&] {
    git(repo, {"config", "remote.origin.receivepack", trap("receivepack") + "; exec git-receive-pack"});
    git(repo, {"config", "core.sshCommand", trap("ssh")});
  };
  plant();
  Json body = push_approved(repo);
  EXPECT_NE(json::dump(body).find("is not one git may take from a shared folder"), std::string::npos)
      << json::dump(body);

  // Planted while the owner looks at a clean preview: the approved plan is checked again as it starts.
  git(repo, {"config", "--unset", "remote.origin.receivepack"});
  git(repo, {"config", "--unset", "core.sshCommand"});
  replies_ = Replies();
  body = push_approved(repo, plant);
  EXPECT_NE(json::dump(body).find("is not one git may take from a shared folder"), std::string::npos)
      << json::dump(body);
  EXPECT_FALSE(ran("receivepack"));
  EXPECT_FALSE(ran("ssh"));
}

}  // namespace
}  // namespace parvisel::test
