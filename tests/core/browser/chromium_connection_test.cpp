// The DevTools connection against the real browser.
#include <atomic>

#include "core/util/http.hpp"
#include "tests/core/browser/chromium_fixture.hpp"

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

TEST_F(Connection, ALoggingPageCannotHoldTheReader) {
  go(pages().add(
      "/chatty",
      "<script>setInterval(() => { for (let i = 0; i < 20; i++) console.log('x'.repeat(200)); }, 2);</script>"));
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    browser().poll();
    EXPECT_LT(Clock::now() - start, 400ms);
  }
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

  const auto start = Clock::now();
  auto stuck = browser().cdp_call("Runtime.evaluate", Json{{"expression", "for (;;) {}"}}, 500ms);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "the browser did not answer Runtime.evaluate");
  EXPECT_LT(Clock::now() - start, 2s);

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

// A page logging huge lines as fast as it can, with the bar's Pause button found before it starts (on
// the bar as it will be drawn when the owner presses).
class Flood : public ChromiumSuite {
 protected:
  void start(int megabytes, const std::string& busy_with = "") {
    go(pages().add("/flood",
                   "<p>flood</p><script>window.flood = (mb) => { const big = 'x'.repeat(mb << 20);"
                   "setInterval(() => console.log(big), 0); };</script>"));
    browser().show(busy_with.empty() ? "idle" : "busy", busy_with);
    const std::string drawn = busy_with.empty() ? "Your agent can use this browser" : "Your agent \u00b7 " + busy_with;
    ASSERT_TRUE(bar_shows(browser(), drawn));
    auto at = bar_button_at(browser(), "Pause");
    ASSERT_TRUE(at);
    pause_ = *at;
    ASSERT_TRUE(browser().cdp_evaluate("flood(" + std::to_string(megabytes) + "), 1"));
  }
  void TearDown() override {
    browser().release_hold();
    go("about:blank");
  }
  // One round of the window's watch: a while later, one poll; how long the poll took.
  static Clock::duration watch() {
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    browser().poll();
    return Clock::now() - start;
  }
  Point pause_;
};

TEST_F(Flood, NeitherDelaysTheOwnersPauseNorAPoll) {
#ifdef PARVISEL_TSAN
  GTEST_SKIP() << "its deadlines do not hold under ThreadSanitizer, which slows this side many times over";
#endif
  ASSERT_NO_FATAL_FAILURE(start(30));
  Clock::duration slowest{};
  for (int i = 0; i < 4; ++i) slowest = std::max(slowest, watch());
  // The press itself waits for the page's busy renderer; from there on it is the application's.
  ASSERT_TRUE(press_apart(Apart(browser()), pause_));
  const auto pressed = Clock::now();
  while (!browser().held_mode() && Clock::now() - pressed < 10s) slowest = std::max(slowest, watch());
  EXPECT_EQ(browser().held_mode(), "paused");
  EXPECT_LT(Clock::now() - pressed, 1s);
  for (int i = 0; i < 4; ++i) slowest = std::max(slowest, watch());
  EXPECT_LT(slowest, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
}

TEST_F(Flood, LinesStillReachTheAgentCutAsEveryLineIs) {
  ASSERT_NO_FATAL_FAILURE(start(30));
  // A loaded machine makes the page's first 30 MB line late: wait for it rather than for a fixed time.
  // Under the flood a busy renderer may also let one action's deadline pass; the next one is tried.
  Json messages = Json::array();
  std::string last_error;
  for (const auto until = Clock::now() + 30s; messages.empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(500ms);
    auto console = browser().act(Json{{"action", "console"}});
    if (!console) {
      last_error = console.error();
      continue;
    }
    messages = (*console)["messages"];
  }
  ASSERT_FALSE(messages.empty()) << last_error;
  EXPECT_EQ(messages.back(), (Json{{"level", "log"}, {"text", std::string(2000, 'x')}}));
}

TEST_F(Flood, TheOwnersPauseEndsTheAgentsRunningAction) {
#ifdef PARVISEL_TSAN
  GTEST_SKIP() << "its deadlines do not hold under ThreadSanitizer, which slows this side many times over";
#endif
  ASSERT_NO_FATAL_FAILURE(start(4, "running a script"));
  Apart hand(browser());
  std::atomic<Clock::time_point> pressed{Clock::time_point::max()};
  std::thread owner([&] {
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(press_apart(std::move(hand), pause_));
    pressed = Clock::now();
  });
  auto r = browser().act(Json{{"action", "eval"}, {"expression", "new Promise(r => setTimeout(() => r(1), 12000))"}});
  const auto ended = Clock::now();
  owner.join();
  ASSERT_FALSE(r) << json::dump(*r);
  EXPECT_EQ(r.error(),
            "the owner has paused you from the bar on the page; wait until they hand it back (they can do that on the "
            "page or in Parvisel), or ask them in chat");
  EXPECT_LT(ended - pressed.load(), 1s);
}

TEST_F(Connection, APageStuckInALoopLeavesPollsAndItsAddressToTheBrowser) {
  const std::string stuck = pages().add("/stuck", "<script>setTimeout(() => { for (;;) {} }, 1000)</script>");
  go(stuck);
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    browser().poll();
    EXPECT_LT(Clock::now() - start, 100ms);
  }
  auto start = Clock::now();
  EXPECT_EQ(browser().current_host(), "127.0.0.1");
  EXPECT_EQ(browser().page().first, stuck);
  EXPECT_LT(Clock::now() - start, 1s);
  (void)browser().cdp_call("Runtime.terminateExecution", Json::object(), 2s);  // frees the renderer
  go("about:blank");
}

}  // namespace
}  // namespace parvisel::browser::test
