// The DevTools connection against the real browser.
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
  go(pages().add("/chatty", "<script>setInterval(() => { for (let i = 0; i < 20; i++) console.log('x'.repeat(200)); }, 2);</script>"));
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

}  // namespace
}  // namespace parvisel::browser::test
