// The DevTools connection against the real browser.
#include <condition_variable>
#include <mutex>

#include "core/util/http.hpp"
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/browser/polling.hpp"

namespace parvisel::browser::test {
namespace {

class Connection : public ChromiumSuite {};

TEST_F(Connection, AnswersErrorsAndPageExceptions) {
  go(pages().add("/hello", "<title>Hello page</title><p>hi</p>"));
  EXPECT_EQ(browser().page_address(), pages().url("/hello"));
  EXPECT_EQ(browser().page(), std::make_pair(pages().url("/hello"), std::string("Hello page")));

  auto sum = browser().cdp_evaluate("1 + 1");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, 2);
  auto thrown = browser().cdp_evaluate("(() => { throw new Error('boom'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("Error: boom")) << thrown.error();
  auto rejected = browser().cdp_evaluate("Promise.reject(new Error('late'))");
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().starts_with("Error: late")) << rejected.error();
  auto unknown = browser().cdp_call("No.suchMethod", Json::object(), 5s);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("No.suchMethod"), std::string::npos) << unknown.error();
}

// A poll that read until the page fell quiet would never return here; one that returns is the check (a hang
// fails by the test's time limit). How long a poll takes is measured in bench/browser_flood_bench.cpp. The
// page never falls quiet, yet logs slowly enough that a sanitized build on a busy machine reads through what
// the console action's own calls wait behind within their time.
TEST_F(Connection, ALoggingPageCannotHoldTheReader) {
  go(pages().add(
      "/chatty",
      "<script>setInterval(() => { for (let i = 0; i < 5; i++) console.log('x'.repeat(200)); }, 2);</script>"));
  for (int i = 0; i < 5; ++i) browser().poll();
  auto console = browser().act(Json{{"action", "console"}});
  ASSERT_TRUE(console) << console.error();
  EXPECT_FALSE((*console)["messages"].empty()) << "the polls read nothing of the page";
  go("about:blank");
}

TEST_F(Connection, APageThatNeverYieldsOnlyCostsTheDeadline) {
  const http::Agent agent({.connect = 5000ms, .overall = 5000ms});
  const std::string base = "http://127.0.0.1:" + std::to_string(browser().devtools_port());
  auto made = agent.put_empty(base + "/json/new?about:blank", {});
  ASSERT_TRUE(made);
  const Json target = *json::parse_strict(made->body);
  const std::string first = browser().target_id();
  ASSERT_TRUE(browser().attach_page(target));

  auto stuck = browser().cdp_call("Runtime.evaluate", Json{{"expression", "for (;;) {}"}}, 500ms);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "the browser did not answer Runtime.evaluate");

  (void)browser().cdp_call("Runtime.terminateExecution", Json::object(), 2s);  // frees the renderer
  (void)agent.get(base + "/json/close/" + json::text_at(target, "id"), {});
  auto targets = page_targets(browser().devtools_port());
  ASSERT_TRUE(targets);
  for (const Json& t : *targets) {
    if (json::text_at(t, "id") == first) {
      ASSERT_TRUE(browser().attach_page(t));
    }
  }
  EXPECT_EQ(browser().target_id(), first);
}

// A page logging huge lines, with the bar's Pause button found before it starts (on the bar as it will be
// drawn when the owner presses). How soon the press is heard and how long a poll takes under a flood of
// the largest lines are measured in bench/browser_flood_bench.cpp; here each line is just over the size an
// event is kept whole up to, so every one arrives cut, and the press is not held behind one renderer task
// for longer than a busy machine needs.
class Flood : public ChromiumSuite {
 protected:
  static constexpr int kLineMib = 2;
  static_assert((std::size_t{kLineMib} << 20) > Incoming::kWholeEvent);

  // A page script's value is waited for as long as a pause heard through the flood may take on a busy
  // machine: the agent's running script ends by the owner's press, not by a deadline racing it.
  static void SetUpTestSuite() { launch_for_suite({.script_wait = 120s}); }

  // Lines back to back (every_ms 0: the page never falls quiet), or one every every_ms, where what is
  // checked is not the reader keeping up but what reaches the agent.
  void start(int every_ms, const std::string& busy_with = "") {
    go(pages().add("/flood",
                   "<p>flood</p><script>window.flood = (mb, ms) => { const big = 'x'.repeat(mb << 20);"
                   "window.flooding = setInterval(() => console.log(big), ms); };</script>"));
    browser().show(busy_with.empty() ? "idle" : "busy", busy_with);
    const std::string drawn = busy_with.empty() ? "Your agent can use this browser" : "Your agent \u00b7 " + busy_with;
    ASSERT_TRUE(bar_shows(browser(), drawn));
    auto at = bar_button_at(browser(), "Pause");
    ASSERT_TRUE(at);
    pause_ = *at;
    ASSERT_TRUE(browser().cdp_evaluate("flood(" + std::to_string(kLineMib) + ", " + std::to_string(every_ms) + "), 1"));
  }
  void TearDown() override {
    // Stopped through a connection of the test's own: the application's may have the flood to read first.
    (void)Apart(browser()).value("clearInterval(window.flooding)");
    browser().release_hold();
    go("about:blank");
  }
  Point pause_;
};

// The window's watch goes on polling under the flood (a poll held by it would hang the test), and the
// owner's press comes through those polls.
TEST_F(Flood, NeitherDelaysTheOwnersPauseNorAPoll) {
  ASSERT_NO_FATAL_FAILURE(start(0));
  for (int i = 0; i < 4; ++i) browser().poll();
  // The press itself waits for the page's busy renderer; from there on it is the application's.
  ASSERT_TRUE(Apart(browser()).press(pause_));
  EXPECT_TRUE(held_becomes(browser(), "paused")) << "the owner's pause was never heard";
  for (int i = 0; i < 4; ++i) browser().poll();
  EXPECT_EQ(browser().held_mode(), "paused");
}

TEST_F(Flood, LinesStillReachTheAgentCutAsEveryLineIs) {
  ASSERT_NO_FATAL_FAILURE(start(20));
  // A loaded machine makes the page's first line late: wait for it rather than for a fixed time.
  Json messages = Json::array();
  std::string last_error;
  (void)parvisel::test::eventually([&] {
    auto console = browser().act(Json{{"action", "console"}});
    if (!console) {
      last_error = console.error();
      return false;
    }
    messages = (*console)["messages"];
    return !messages.empty();
  });
  ASSERT_FALSE(messages.empty()) << last_error;
  EXPECT_EQ(messages.back(), (Json{{"level", "log"}, {"text", std::string(2000, 'x')}}));
}

TEST_F(Flood, TheOwnersPauseEndsTheAgentsRunningAction) {
  ASSERT_NO_FATAL_FAILURE(start(20, "running a script"));
  Apart hand(browser());
  std::thread owner([&] {
    // The owner presses once the agent's script runs.
    EXPECT_TRUE(parvisel::test::eventually([&] { return hand.value("window.agentRuns || 0") == Json(1); }));
    EXPECT_TRUE(hand.press(pause_));
  });
  // A script that never ends: only the pause can end the action, however long it takes to be heard.
  auto r = browser().act(Json{{"action", "eval"}, {"expression", "window.agentRuns = 1, new Promise(() => {})"}});
  owner.join();
  ASSERT_FALSE(r) << json::dump(*r);
  EXPECT_EQ(r.error(),
            "the owner has paused you from the bar on the page; wait until they hand it back (they can do that on the "
            "page or in Parvisel), or ask them in chat");
}

// The page's own thread waits on a request that is never answered: polls, and the page's address and
// title, come from the browser, not from the stuck page (a read that asked the page would fail here).
TEST_F(Connection, APageStuckInALoopLeavesPollsAndItsAddressToTheBrowser) {
  Holder holder;
  const std::string stuck = pages().add("/stuck", "<title>Stuck</title>");
  go(stuck);
  ASSERT_TRUE(browser().cdp_evaluate("setTimeout(() => { const x = new XMLHttpRequest(); x.open('GET', '" +
                                     holder.url() + "', false); x.send(); }, 0), 1"));
  ASSERT_TRUE(parvisel::test::eventually([&] { return holder.arrived(); })) << "the page never got stuck";
  for (int i = 0; i < 3; ++i) browser().poll();
  EXPECT_EQ(browser().current_host(), "127.0.0.1");
  EXPECT_EQ(browser().page(), std::make_pair(stuck, std::string("Stuck")));
  holder.let_go();
  go("about:blank");
}

}  // namespace
}  // namespace parvisel::browser::test
