// The owner's restrictions reaching a running broker at once: a share stopped or lowered stops its
// runs, ends its grants and decides the agent's next request by what holds now; a browser capability
// turned down does the same for browser requests.
#include <chrono>

#include "tests/core/app/app_fixture.hpp"
#include "tests/support/browser_double.hpp"

namespace parvisel::test {
namespace {

using namespace std::chrono_literals;
using app::Choice;
using app::Level;
using app::Mode;

class Restrict : public AppTest {
 protected:
  std::filesystem::path other_ = dir_.mkdir("other");

  // "docs" in `mode` and "keep" in "all".
  App& two(std::string_view mode) {
    return make_with(
        {{"docs", share_.string(), config::StoredMode::from_word(mode)}, {"keep", other_.string(), "all"}});
  }
  std::vector<Root> stored(std::string_view docs_mode) const {
    return {{"docs", share_.string(), config::StoredMode::from_word(docs_mode)}, {"keep", other_.string(), "all"}};
  }
  bool cancelled(std::string_view id) { return reply_for(id).find(R"("cancelled":true)") != std::string::npos; }
};

TEST_F(Restrict, LoweringAModeStopsItsRunsAndDecidesTheNextRequestByIt) {
  put("a.txt", "alpha");
  two("all");
  call("r1", "run", R"({"root":"docs","command":"sleep 30"})");
  call("k1", "run", R"({"root":"keep","command":"sleep 30"})");
  ASSERT_EQ(app().running.size(), 2u);

  app().restrict_shares(stored("ask"));
  EXPECT_EQ(app().roots[0].mode, Mode::Ask);
  EXPECT_FALSE(app().running.contains("r1"));
  EXPECT_TRUE(app().running.contains("k1")) << "another share's run goes on";
  EXPECT_TRUE(cancelled("r1"));
  const auto lines = log_lines();
  EXPECT_NE(
      std::find(
          lines.begin(), lines.end(),
          R"({"tool":"run","what":"run `sleep 30` in docs","outcome":"stopped: you made docs ask","by":"owner"})"),
      lines.end());

  // What "all" let through now waits for the owner.
  call("r2", "run", R"({"root":"docs","command":"sleep 30"})");
  call("e1", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha","new_string":"x"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 2; }));
  EXPECT_FALSE(app().running.contains("r2"));

  // Lowered again to read: the waiting edit and run are refused at once, without an answer.
  app().restrict_shares(stored("read"));
  EXPECT_TRUE(app().queue.empty());
  EXPECT_NE(reply_for("e1").find(R"("denied":true)"), std::string::npos);
  EXPECT_NE(reply_for("r2").find("docs is shared read only"), std::string::npos);
  EXPECT_EQ(slurp(share_ / "a.txt"), "alpha");
  app().on_event(Event::Cancel{"k1"});
}

TEST_F(Restrict, StoppingAShareRefusesItsWaitingRequestsAndEveryNextOne) {
  put("a.txt", "alpha");
  two("ask");
  call("q1", "read", R"({"root":"docs","path":"a.txt"})");
  call("q2", "read", R"({"root":"keep","path":"nothing.txt"})");
  ASSERT_EQ(app().queue.size(), 1u);

  app().restrict_shares({{"keep", other_.string(), "all"}});
  ASSERT_EQ(app().roots.size(), 1u);
  EXPECT_EQ(app().roots[0].name, "keep");
  EXPECT_TRUE(app().queue.empty());
  EXPECT_EQ(reply_for("q1"), R"({"ok":false,"denied":true,"error":"docs is no longer shared"})");
  // The card's answer comes too late to reach the folder.
  app().answer("q1", Choice::Once);
  call("q3", "read", R"({"root":"docs","path":"a.txt"})");
  EXPECT_EQ(reply_for("q3").find("alpha"), std::string::npos) << reply_for("q3");
  EXPECT_NE(reply_for("q3").find(R"("ok":false)"), std::string::npos);

  // The same name stored for another folder is not the share the session had.
  const auto moved = dir_.mkdir("moved");
  app().restrict_shares({{"keep", moved.string(), "all"}});
  EXPECT_TRUE(app().roots.empty());
}

// A question to raise a share's mode was asked about the share as it was: once the owner stops that
// share, no answer to the old card shares it again.
TEST_F(Restrict, AccessQuestionsOfAStoppedShareEndWithIt) {
  const auto more = dir_.mkdir("more");
  two("read");
  app().web_answers = true;
  call("a1", "request_access", Json{{"path", share_.string()}, {"mode", "careful"}}.dump());
  call("a3", "request_access", Json{{"path", more.string()}, {"mode", "ask"}}.dump());
  call("a4", "request_access", Json{{"path", share_.string()}, {"mode", "all"}}.dump());
  ASSERT_EQ(app().queue.size(), 3u);
  ASSERT_EQ(app().queue[0].what, "change docs from read to careful");

  app().restrict_shares({{"keep", other_.string(), "all"}});
  EXPECT_EQ(reply_for("a1"), R"({"ok":false,"denied":true,"error":"docs is no longer shared"})");
  EXPECT_EQ(reply_for("a4"), R"({"ok":false,"denied":true,"error":"docs is no longer shared"})");
  ASSERT_EQ(app().queue.size(), 1u) << "a question about another folder stays";
  EXPECT_EQ(app().queue[0].id, "a3");

  // The owner's late answers, in the window and from the web, share nothing.
  app().answer("a1", Choice::Once);
  app().on_event(Event::Answer{"a4", Choice::FromNowOn});
  drain();
  EXPECT_EQ(app().roots, (std::vector<Root>{{"keep", other_.string(), "all"}}));
  EXPECT_TRUE(Config::load().roots.empty());
  app().answer("a3", Choice::Once);
  EXPECT_NE(reply_for("a3").find(R"("ok":true)"), std::string::npos) << reply_for("a3");
}

TEST_F(Restrict, GrantsUntilQuitEndWithTheModeAndAdditionsWait) {
  put("a.txt", "alpha");
  two("ask");
  call("e1", "edit", R"({"root":"docs","path":"a.txt","old_string":"alpha","new_string":"beta"})");
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == 1; }));
  app().answer("e1", Choice::UntilQuit);
  ASSERT_TRUE(pump_until([&] { return replies_.find("e1").has_value(); }));
  ASSERT_TRUE(app().policy.edits.contains("docs"));

  // A higher mode, a new share or the same mode change nothing now.
  app().restrict_shares(
      {{"docs", share_.string() + "/", "all"}, {"keep", other_.string(), "all"}, {"new", "/tmp", "all"}});
  EXPECT_EQ(app().roots, (std::vector<Root>{{"docs", share_.string(), "ask"}, {"keep", other_.string(), "all"}}));
  EXPECT_TRUE(app().policy.edits.contains("docs"));

  // A stored mode that is no mode counts as read.
  app().restrict_shares(stored("Ask"));
  EXPECT_EQ(app().roots[0].mode, Mode::Read);
  EXPECT_FALSE(app().policy.edits.contains("docs"));
  call("e2", "edit", R"({"root":"docs","path":"a.txt","old_string":"beta","new_string":"gamma"})");
  EXPECT_NE(reply_for("e2").find(R"("denied":true)"), std::string::npos);
  EXPECT_EQ(slurp(share_ / "a.txt"), "beta");
}

TEST_F(Restrict, ABrowserCapabilityTurnedDownDecidesTheNextBrowserRequest) {
  make("read");
  app().launcher = std::make_shared<FakeLauncher>(std::make_shared<FakeBrowser>());
  app().browser.enabled = true;
  app().browser.allow["script"] = "ask";
  call("b1", "browser", R"j({"action":"eval","expression":"1"})j");
  app().answer("b1", Choice::UntilQuit);
  ASSERT_TRUE(app().capabilities.contains("script"));
  ASSERT_TRUE(pump_until([&] { return replies_.find("b1").has_value(); }));

  app().set_browser_level("script", Level::Ask);
  EXPECT_FALSE(app().capabilities.contains("script"));
  call("b2", "browser", R"j({"action":"eval","expression":"2"})j");
  ASSERT_EQ(app().queue.size(), 1u) << "the next script asks again";

  app().set_browser_level("script", Level::Off);
  EXPECT_TRUE(app().queue.empty());
  EXPECT_NE(reply_for("b2").find("switched off Scripts"), std::string::npos) << reply_for("b2");
}

}  // namespace
}  // namespace parvisel::test
