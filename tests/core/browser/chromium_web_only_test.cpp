// A page that sends the tab off the web (to a file listing of the disk) gets nothing of it to the agent.
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::browser::test {
namespace {

const std::string kOffWeb =
    "the tab is not on a web page now (a page sent it to a file or browser address); nothing of it is read or "
    "returned. Open a web page, or ask the owner";
const std::string kSecret = "tax-return-2024.pdf";

class WebOnly : public ChromiumSuite {
 protected:
  // A folder of the owner's; each case puts the browser's listing of it earlier in the tab's history.
  void SetUp() override {
    ChromiumSuite::SetUp();
    (void)folder_.write(kSecret, "private");
  }
  std::string folder_url() const { return "file://" + folder_.path().string() + "/"; }
  void TearDown() override { go("about:blank"); }

  // The current tab's address as the browser lists its tabs.
  static std::string tab_url() {
    auto targets = page_targets(browser().devtools_port());
    if (targets)
      for (const Json& t : *targets)
        if (json::text_at(t, "id") == browser().target_id()) return json::text_at(t, "url");
    return "";
  }
  static bool tab_leaves_the_web() {
    return parvisel::test::eventually([] { return tab_url().starts_with("file:"); });
  }

  parvisel::test::TempDir folder_;
};

TEST_F(WebOnly, APageSendingTheTabToAFileGetsTheAgentNothingOfIt) {
  struct Case {
    std::string name;
    std::string html;
    Json trigger;        // the agent's action that sets it off; null: the page does it on its own
    bool lands_on_file;  // false: the browser itself stops the way there
  };
  pages().redirect("/to-file", folder_url());
  const Json click{{"action", "click"}, {"text", "Go"}};
  const Case cases[] = {
      {"button", "<button onclick='history.back()'>Go</button>", click, true},
      {"timer", "<p>wait</p><script>setTimeout(() => history.back(), 1500)</script>", nullptr, true},
      {"redirect", "<a href='/to-file'>Go</a>", click, false},
      {"form", "<form action='" + folder_url() + "'><button>Go</button></form>", click, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    go(folder_url());
    const std::string page = pages().add("/" + c.name, c.html);
    go(page);
    if (!c.trigger.is_null()) {
      auto r = browser().act(c.trigger);
      if (c.lands_on_file) {
        ASSERT_FALSE(r) << json::dump(*r).substr(0, 300);
        EXPECT_EQ(r.error(), kOffWeb);
      } else {
        EXPECT_EQ((r ? json::dump(*r) : r.error()).find(kSecret), std::string::npos);
        EXPECT_FALSE(tab_url().starts_with("file:")) << tab_url();
        continue;
      }
    }
    ASSERT_TRUE(tab_leaves_the_web());
    for (const Json& read :
         {Json{{"action", "snapshot"}}, Json{{"action", "click"}, {"text", kSecret}}, Json{{"action", "console"}},
          Json{{"action", "eval"}, {"expression", "document.body.innerText"}}, Json{{"action", "screenshot"}},
          Json{{"action", "back"}}, Json{{"action", "tabs"}}}) {
      auto r = browser().act(read);
      ASSERT_FALSE(r) << json::dump(read) << ": " << json::dump(*r).substr(0, 300);
      EXPECT_EQ(r.error(), kOffWeb) << json::dump(read);
    }
    // The agent can take the tab back to the web, and reads it there again.
    auto back = browser().act(Json{{"action", "open"}, {"url", page}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(json::text_at(json::at_or_null(*back, "page"), "url"), page);
  }
}

TEST_F(WebOnly, AnActionMayReturnWhileTheNavigationItStartedIsUnderWay) {
  // The address is checked after each action, while the browser may still be swapping the tab's document.
  const std::string start = pages().add("/start", "<title>Start</title>");
  const std::string next = pages().add("/next", "<title>Next</title>");
  const std::pair<Json, std::string> cases[] = {
      {Json{{"action", "cdp"}, {"method", "Page.navigate"}, {"params", Json{{"url", next}}}}, next},
      {Json{{"action", "cdp"}, {"method", "Page.reload"}}, start},
      {Json{{"action", "eval"}, {"expression", "location.assign(" + json::dump(Json(next)) + ")"}}, next},
  };
  for (const auto& [action, lands] : cases) {
    SCOPED_TRACE(json::dump(action));
    auto opened = browser().act(Json{{"action", "open"}, {"url", start}});
    ASSERT_TRUE(opened) << opened.error();
    auto r = browser().act(action);
    EXPECT_TRUE(r) << r.error();
    // Every read meanwhile works, or says the page went to a new document as it was read; the page the
    // action started lands in time (a loaded machine may still show the old one at first: nothing waits for
    // a navigation a script only asked for).
    std::string url;
    for (auto until = Clock::now() + 30s; url != lands && Clock::now() < until;) {
      auto read = browser().act(Json{{"action", "snapshot"}});
      if (!read && read.error() == "the page went to a new document as it was read; read the page again") continue;
      ASSERT_TRUE(read) << read.error();
      url = json::text_at(*read, "url");
    }
    EXPECT_EQ(url, lands);
  }
}

}  // namespace
}  // namespace parvisel::browser::test
