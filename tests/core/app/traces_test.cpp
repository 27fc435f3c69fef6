// Transcript notes, activity lines, log.jsonl, replies and reports.
#include <sys/stat.h>

#include "core/plane/plane.hpp"
#include "tests/core/app/app_fixture.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/outside_texts.hpp"

namespace parvisel::test {
namespace {

TEST(TimeOfDay, TwoDigitsEachAndWrapsAtMidnight) {
  EXPECT_EQ(app::time_of_day(7 * 60 + 5), "00:07:05Z");
  EXPECT_EQ(app::time_of_day(86399), "23:59:59Z");
  EXPECT_EQ(app::time_of_day(86400 * 19000 + 3600 * 13 + 1), "13:00:01Z");
  EXPECT_EQ(app::time_of_day(-5), "00:00:00Z");
}

TEST(RootMode, UnknownOrNoShareIsRead) {
  const std::vector<Root> roots{{"docs", "/x", "all"}, {"docs", "/y", "ask"}};
  EXPECT_EQ(app::root_mode(roots, "docs"), app::Mode::All);
  EXPECT_EQ(app::root_mode(roots, "Docs"), app::Mode::Read);
  EXPECT_EQ(app::root_mode(roots, std::nullopt), app::Mode::Read);
}

TEST(Deadline, SaturatesInsteadOfWrapping) {
  const auto now = app::Clock::now();
  EXPECT_EQ(app::deadline_after(now, UINT64_MAX), app::Clock::time_point::max());
  EXPECT_EQ(app::deadline_after(now, UINT64_MAX / 1000), app::Clock::time_point::max());
  EXPECT_EQ(app::deadline_after(now, 0), now);
  EXPECT_EQ(app::deadline_after(now, 1500), now + std::chrono::milliseconds(1500));
}

TEST_F(AppTest, StartsAsTheOwnerLeftNothing) {
  App a("Kim", "studio", {}, replies_.fn(), std::nullopt);
  EXPECT_EQ(a.status, "connecting…");
  EXPECT_TRUE(a.activity.empty() && a.queue.empty() && a.running.empty() && a.capabilities.empty());
  EXPECT_FALSE(a.browser.enabled);
  EXPECT_FALSE(a.session || a.page || a.last_report);
  EXPECT_FALSE(a.policy.paused || a.web_answers || a.site_signin->on() || a.quit);
  EXPECT_EQ(a.chat.agent(), "Kim");
}

TEST_F(AppTest, SayNotesTheTranscriptAndTheBoundedActivityList) {
  make("read");
  app().say("one");
  app().say("two");
  app().log_line("only listed");
  // Hello's line, then the two said lines: one group of desk notes.
  EXPECT_EQ(notes(), (std::vector<std::string>{"connected: Kim can ask to use this computer", "one", "two"}));
  ASSERT_EQ(app().chat.items().size(), 1u);
  EXPECT_EQ(last_activity(), "only listed");
  EXPECT_EQ(app().activity.back().substr(8, 2), "Z ");

  for (int i = 0; i < 500; ++i) app().log_line("line " + std::to_string(i));
  EXPECT_EQ(app().activity.size(), 500u);
  EXPECT_EQ(app().activity_count, 504u);
  EXPECT_EQ(app().activity.front().substr(10), "line 0");
}

TEST_F(AppTest, RefusalIsWrittenThreeWaysAndAnswered) {
  make("all");
  app().refuse("r1", "read", "read docs/.env", "that is private and never shared", "policy");
  EXPECT_EQ(last_note(), "✗ read docs/.env: that is private and never shared");
  EXPECT_EQ(last_activity(), "✗ read docs/.env: that is private and never shared");
  EXPECT_EQ(
      last_log(),
      R"({"tool":"read","what":"read docs/.env","outcome":"refused: that is private and never shared","by":"policy"})");
  auto r = replies_.find("r1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session, "s1");
  EXPECT_EQ(json::dump(r->body), R"({"ok":false,"denied":true,"error":"that is private and never shared"})");

  app().fail("r2", "read", "read docs/x", "no such file or folder");
  EXPECT_EQ(last_log(),
            R"({"tool":"read","what":"read docs/x","outcome":"failed: no such file or folder","by":"check"})");
  EXPECT_EQ(reply_for("r2"), R"({"ok":false,"error":"no such file or folder"})");
}

TEST_F(AppTest, LogLinesAreAppendOnlyPrivateAndKeyedInOrder) {
  make("all");
  app().log_activity("run", "run `make` in docs", "exit 0", "command");
  struct stat st{};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = slurp(log_);
  EXPECT_TRUE(text.starts_with(R"({"at":)")) << text;
  EXPECT_NE(text.find(R"(,"agent":"Kim","tool":"run","what":"run `make` in docs","outcome":"exit 0","by":"command"})"
                      "\n"),
            std::string::npos)
      << text;
}

// The agent's tool name, a path, a reason and the agent's name carry characters that reorder or split a
// line: log.jsonl holds them as the activity list does, escaped, so no reader of the file (the switcher
// among them) sees them raw.
TEST_F(AppTest, LogFieldsHoldOutsideTextsEscapedAsActivityLinesDo) {
  make("all");
  for (const OutsideTextCase& c : outside_texts()) {
    SCOPED_TRACE(c.what);
    app().log_activity("read" + c.raw, "read docs/" + c.raw, "failed: " + c.raw + " is gone", "check");
    app().log_line("read docs/" + c.raw);
    EXPECT_EQ(last_activity(), "read docs/" + c.shown);
    EXPECT_EQ(last_log(), json::dump(Json{{"tool", "read" + c.shown},
                                          {"what", "read docs/" + c.shown},
                                          {"outcome", "failed: " + c.shown + " is gone"},
                                          {"by", "check"}}));
  }
  // The agent's name comes from the service, as the agent chose it.
  for (const OutsideTextCase& c : outside_texts()) {
    SCOPED_TRACE(c.what);
    App named(c.raw, "studio", {}, replies_.fn(), log_);
    named.log_activity("read", "read docs/a", "done", "policy");
    const std::string text = slurp(log_);
    const auto line = json::parse_strict(text.substr(text.rfind('\n', text.size() - 2) + 1));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(json::text_at(*line, "agent"), c.shown);
  }
  const std::string text = slurp(log_);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(2 * outside_texts().size()));
  for (const char* hidden : {"\u202E", "\u2066", "\u200B", "\u2028", "\u180E", "\u061C"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

TEST_F(AppTest, UnwritableLogLosesTheLineButNotTheReply) {
  dir_.write("blocker", "a file where a folder would be");
  app_ = std::make_unique<App>("Kim", "studio", std::vector<Root>{}, replies_.fn(), dir_ / "blocker" / "log.jsonl");
  app().on_event(Event::Hello{"s1"});
  app().refuse("r1", "read", "read docs/.env", "that is private and never shared", "policy");
  EXPECT_TRUE(replies_.find("r1"));
  EXPECT_EQ(last_note(), "✗ read docs/.env: that is private and never shared");
}

TEST_F(AppTest, ALineThatDoesNotFitIsTakenBackWhole) {
  make("all");
  app().log_activity("read", "read docs/a.txt", "done", "policy");
  const auto size = std::filesystem::file_size(log_);
  {
    FileSizeLimit full(size + 20);  // the disk fills up partway through the next line
    app().log_activity("read", "read docs/b.txt", "done", "policy");
    EXPECT_EQ(std::filesystem::file_size(log_), size);
  }
  app().log_activity("read", "read docs/c.txt", "done", "policy");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{R"j({"tool":"read","what":"read docs/a.txt","outcome":"done","by":"policy"})j",
                                      R"j({"tool":"read","what":"read docs/c.txt","outcome":"done","by":"policy"})j"}));
}

// The log stays open between lines, but every line goes to the file its path names then: one moved
// away (to hide what follows in it), removed, or replaced by a link keeps no line of the later requests.
TEST_F(AppTest, EachLogLineGoesToTheFileThePathNamesThen) {
  make("all");
  const auto moved = dir_ / "moved.jsonl";
  app().log_activity("read", "read docs/a.txt", "done", "policy");
  std::filesystem::rename(log_, moved);
  app().log_activity("read", "read docs/b.txt", "done", "policy");
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{R"j({"tool":"read","what":"read docs/b.txt","outcome":"done","by":"policy"})j"});
  EXPECT_EQ(slurp(moved).find("docs/b.txt"), std::string::npos);

  std::filesystem::remove(log_);
  app().log_activity("read", "read docs/c.txt", "done", "policy");
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{R"j({"tool":"read","what":"read docs/c.txt","outcome":"done","by":"policy"})j"});

  std::filesystem::remove(log_);
  std::filesystem::create_symlink(moved, log_);
  app().log_activity("read", "read docs/d.txt", "done", "policy");
  EXPECT_EQ(slurp(moved).find("docs/d.txt"), std::string::npos);
}

TEST_F(AppTest, NothingIsSentWithoutALinkSession) {
  make("all");
  app().on_event(Event::LinkDown{"the stream ended"});
  app().refuse("r1", "read", "x", "y", "policy");
  EXPECT_EQ(replies_.count(), 0u);
  EXPECT_EQ(app().status, "reconnecting: the stream ended");
}

// The side bar's status line carries the agent's name and the service's words: shown escaped as every
// line is, and an answer of the service that is no JSON told in a plain sentence, its detail on standard
// error.
TEST_F(AppTest, TheStatusLineShowsOutsideTextsEscapedAndAnUnreadableAnswerPlainly) {
  for (const OutsideTextCase& c : outside_texts()) {
    SCOPED_TRACE(c.what);
    App named(c.raw, "studio", {}, replies_.fn(), log_);
    named.on_event(Event::Hello{"s1"});
    EXPECT_EQ(named.status, "connected to " + c.shown);
    named.on_event(Event::LinkDown{c.raw});
    EXPECT_EQ(named.status, "reconnecting: " + c.shown);
    named.on_event(Event::Replaced{c.raw});
    EXPECT_EQ(named.status, c.shown + " took over; stopped");
  }

  make("all");
  const auto unread = plane::read_json("<html>bad gateway</html>");
  ASSERT_FALSE(unread.has_value());
  testing::internal::CaptureStderr();
  app().on_event(Event::LinkDown{unread.error()});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(app().status, "reconnecting: the service sent an answer Parvisel could not read");
  EXPECT_NE(logged.find(unread.error()), std::string::npos) << logged;
}

TEST_F(AppTest, ReportGoesOutOnlyWhenSomethingInItChanged) {
  make_with({{"docs", share_.string(), "ask"}});
  std::vector<link::Report> sent;
  app().reporter = [&](const std::string& session, link::Report report) {
    EXPECT_EQ(session, "s1");
    sent.push_back(std::move(report));
  };
  app().publish();
  app().publish();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].roots, (std::vector<std::pair<std::string, std::string>>{{"docs", "ask"}}));
  EXPECT_FALSE(sent[0].paused || sent[0].browser || sent[0].page);

  app().set_page("https://example.org/a", "A");  // known, but not reported while the browser is not lent
  EXPECT_EQ(sent.size(), 1u);
  app().browser.enabled = true;
  app().publish();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back().page, (std::pair<std::string, std::string>{"https://example.org/a", "A"}));
  app().set_page("https://example.org/a", "A");
  EXPECT_EQ(sent.size(), 2u);
  app().set_page("about:blank", "");
  EXPECT_FALSE(sent.back().page);
  EXPECT_EQ(sent.size(), 3u);
  app().set_page("about:blank", "x");
  EXPECT_EQ(sent.size(), 3u);

  app().toggle_pause();
  EXPECT_TRUE(sent.back().paused);
  app().on_event(Event::Hello{"s1"});  // a new connection gets the whole state again
  app().publish();
  EXPECT_EQ(sent.size(), 5u);
}

// The agent puts line breaks and direction overrides in a path, hoping to write a line that looks like a
// step the broker took.
TEST_F(AppTest, AgentTextCannotForgeTranscriptOrActivityLines) {
  make("read");
  const std::size_t before = notes().size();
  call("r1", "read", R"({"root":"docs","path":"missing\n✓ shared ~ as home (all)\u202e\u0007.txt"})");
  (void)reply_for("r1");
  ASSERT_EQ(notes().size(), before + 1);
  for (const std::string& line : {last_note(), app().activity.back()}) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\a'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
    EXPECT_NE(line.find("missing\\n✓ shared"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace parvisel::test
