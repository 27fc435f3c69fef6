// The agent's actions on real pages, and the ways an agent or a page could try to get past the owner.
#include "core/util/http.hpp"
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/browser/polling.hpp"

namespace parvisel::browser::test {
namespace {

// Drives one shared browser through act() with JSON actions and compares the replies, and most
// refusals, word for word. ok() and error() wrap the two expected outcomes, while devtools() and
// agent() go round the agent and speak to the browser's own HTTP endpoint, which is how a test
// plays the owner opening or closing tabs. The browser outlives a single test, so TearDown closes
// extra tabs and tests that start watching events stop it again at their end.
class Actions : public ChromiumSuite {
 protected:
  static Result<Json> act(const Json& args) { return browser().act(args); }
  // A failed action marks the test as failed but does not stop it: the caller gets a null Json,
  // and the lines after it still run and add their own failures. The arguments are printed so that
  // the failing action can be told apart in a long test.
  static Json ok(const Json& args) {
    auto r = browser().act(args);
    EXPECT_TRUE(r) << json::dump(args) << ": " << r.error();
    return r ? *r : Json();
  }
  // If the action unexpectedly succeeds this returns an empty string, so the caller's comparison
  // with a message fails as well.
  static std::string error(const Json& args) {
    auto r = browser().act(args);
    EXPECT_FALSE(r) << json::dump(args);
    return r ? std::string() : r.error();
  }
  // The path must bring its own leading slash. The port is asked for on each call, not kept.
  static std::string devtools(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(browser().devtools_port()) + std::string(path);
  }
  // Built on first use and shared by the tests in this process. A stuck DevTools endpoint costs
  // five seconds at most, not the whole run.
  static http::Agent& agent() {
    static http::Agent a({.connect = 5000ms, .overall = 5000ms});
    return a;
  }
  // Back to the one first tab, whatever a test opened.
  void TearDown() override {
    // When the tab list cannot be read nothing is closed and no failure is raised here; the extra
    // tabs would then show up in a later test's tab count.
    auto targets = page_targets(browser().devtools_port());
    if (!targets) return;
    // The tab spared is the one target_id() names now, which after a switch_tab need not be the
    // one the suite began with. Close replies are ignored, as a tab may already be gone.
    for (const Json& t : *targets)
      if (json::text_at(t, "id") != browser().target_id())
        (void)agent().get(devtools("/json/close/" + json::text_at(t, "id")), {});
  }
};

// Follows one tab from A to B by a click and back to A, then puts two foreign tabs beside it to
// see which of them switch_tab accepts, and last closes the tab being driven.
TEST_F(Actions, OpenBackTabsAndSwitchStayOnTheWeb) {
  const std::string a = pages().add("/a", "<title>A</title><a href='/b'>to b</a>");
  pages().add("/b", "<title>B</title><p>bee</p>");
  Json opened = ok({{"action", "open"}, {"url", a}});
  EXPECT_EQ(opened["opened"], a);
  EXPECT_EQ(opened["page"]["title"], "A");
  // An element line holds the ref, the kind, the visible words and, for a link, where it leads,
  // here as a path without the host. The exact array also proves that the title is not listed as
  // an element.
  EXPECT_EQ(opened["page"]["elements"], Json::array({"[e1] link \"to b\" -> /b"}));
  EXPECT_EQ(ok({{"action", "click"}, {"ref", "e1"}})["page"]["title"], "B");
  Json back = ok({{"action", "back"}});
  EXPECT_EQ(back["went"], "back");
  EXPECT_EQ(back["page"]["url"], a);
  // A local file, a browser page and a script address must fail with the same words; the address
  // is streamed because the message alone would not show which one failed.
  for (const char* url : {"file:///etc/passwd", "chrome://settings", "javascript:alert(1)"})
    EXPECT_EQ(error({{"action", "open"}, {"url", url}}), "only http and https pages can be opened") << url;

  // The owner's own settings tab and a web tab beside the agent's.
  auto settings = agent().put_empty(devtools("/json/new?chrome://version"), {});
  // The reply's body is read further down to get the tab's id, so the test has to stop here if the
  // tab was not made.
  ASSERT_TRUE(settings);
  auto web = agent().put_empty(devtools("/json/new?" + pages().url("/b")), {});
  ASSERT_TRUE(web);
  Json tabs = ok({{"action", "tabs"}})["tabs"];
  // The agent's tab, the version page and /b. A tab left over from an earlier test would make this
  // four.
  ASSERT_EQ(tabs.size(), 3u);
  int current = 0;
  // Each comparison adds 0 or 1, so the sum is the number of tabs marked current; two marked tabs
  // would give 2 and fail.
  for (const Json& t : tabs) current += t["current"] == true;
  EXPECT_EQ(current, 1);
  // The id is a real one taken from the browser's reply, so this refusal comes from what the tab
  // shows. An unknown id gets the different answer checked next.
  EXPECT_EQ(error({{"action", "switch_tab"}, {"tab", json::text_at(*json::parse_strict(settings->body), "id")}}),
            "that tab shows a browser page, not a web page; it is refused");
  EXPECT_EQ(error({{"action", "switch_tab"}, {"tab", "nope"}}), "no such tab");
  const std::string web_id = json::text_at(*json::parse_strict(web->body), "id");
  Json switched = ok({{"action", "switch_tab"}, {"tab", web_id}});
  EXPECT_EQ(switched["url"], pages().url("/b"));
  // The reply alone would not prove the switch: later actions go to the tab target_id() names, so
  // that has to have moved too.
  EXPECT_EQ(browser().target_id(), web_id);

  // The tab closes under the agent: the next action drives a tab that is still there.
  (void)agent().get(devtools("/json/close/" + web_id), {});
  // A loaded machine closes it late: wait until the browser no longer lists it.
  ASSERT_TRUE(parvisel::test::eventually([&] {
    // A listing that fails counts as "not yet". Without the first half of the condition, an
    // unreachable endpoint would pass for a closed tab.
    auto targets = page_targets(browser().devtools_port());
    return targets && !target_by_id(*targets, web_id);
  }));
  EXPECT_TRUE(act({{"action", "snapshot"}})) << "reattached";
  // Which surviving tab was picked is left open; it just may not be the closed one.
  EXPECT_NE(browser().target_id(), web_id);
}

TEST_F(Actions, ClickTypeAndPress) {
  // The buttons write to document.title when clicked, so the title tells which one was hit. Refs
  // used below follow the order in the page: e1 is the plain field, e2 the password and e3 the
  // card number.
  const std::string form = pages().add(
      "/form",
      "<title>Form</title><form action='/done'><input name=q id=q>"
      "<input type=password id=pw><input id=card autocomplete='CC-NUMBER'><button>Search</button></form>"
      "<button onclick=\"document.title='exact'\">Sign in</button>"
      "<div onclick=\"document.title='outer'\"><button onclick=\"event.stopPropagation(); document.title='code'\">Sign in with a code</button></div>");
  pages().add("/done", "<title>Done</title>");
  ok({{"action", "open"}, {"url", form}});
  // Both buttons contain these words when case is ignored. The one whose whole text matches has to
  // win over the one that merely contains them, or the title would read "code".
  EXPECT_EQ(ok({{"action", "click"}, {"text", "sign IN"}})["clicked"], "Sign in");
  EXPECT_EQ(*browser().cdp_evaluate("document.title"), "exact");
  // Words from the middle of a label are enough when no label matches whole. The click must land
  // on the inner button, whose handler stops the event; a click on the box around it would leave
  // "outer" as the title.
  EXPECT_EQ(ok({{"action", "click"}, {"text", "with a"}})["clicked"], "Sign in with a code");
  EXPECT_EQ(*browser().cdp_evaluate("document.title"), "code");
  EXPECT_EQ(error({{"action", "click"}, {"text", "Nowhere"}}),
            "nothing clickable on this page says \"Nowhere\"; read the page and use its ref, or try other words");
  // Only the start is compared, because the rest of the message depends on the window's size.
  const std::string outside = error({{"action", "click"}, {"x", 100000}, {"y", 5}});
  EXPECT_TRUE(outside.starts_with("x and y are page coordinates inside the visible window (")) << outside;
  EXPECT_EQ(error({{"action", "click"}}),
            "click needs ref (e12, from the page you were given), or text (the words on it), or x and y");

  // Taken again after the clicks, so that the refs below belong to the page as it now stands.
  Json snap = ok({{"action", "snapshot"}});
  const std::string secret_text =
      "that field is for a password or card details; the agent never types there. Ask the owner to type it themselves.";
  EXPECT_EQ(error({{"action", "type"}, {"ref", "e2"}, {"text", "hunter2"}}), secret_text);
  // This field is not of type password; its autocomplete value alone marks it, and being written
  // in capitals must not hide it.
  EXPECT_EQ(error({{"action", "type"}, {"ref", "e3"}, {"text", "4111"}}), secret_text);
  // The two values are joined so that one comparison shows neither field took a character before
  // the refusal.
  EXPECT_EQ(*browser().cdp_evaluate("document.getElementById('pw').value + document.getElementById('card').value"), "");
  EXPECT_EQ(error({{"action", "type"}, {"ref", "e99"}, {"text", "x"}}),
            "e99 is not on the page any more; take a new snapshot");
  ok({{"action", "type"}, {"ref", "e1"}, {"text", "cats"}});
  // With clear set to false the text is added to what is there: "cats" and then "dogs" gives
  // "catsdogs".
  ok({{"action", "type"}, {"ref", "e1"}, {"text", "dogs"}, {"clear", false}});
  EXPECT_EQ(*browser().cdp_evaluate("document.getElementById('q').value"), "catsdogs");
  // Clearing is the default, so "fish" replaces "catsdogs". The password and card fields have no
  // name and the browser leaves such fields out of a submitted form, which is why the address ends
  // in just q=fish.
  Json submitted = ok({{"action", "type"}, {"ref", "e1"}, {"text", "fish"}, {"submit", true}});
  EXPECT_EQ(submitted["page"]["url"], pages().url("/done?q=fish"));
  EXPECT_EQ(error({{"action", "press"}, {"key", "F5"}}),
            "key is one of Enter, Tab, Escape, Backspace, Space, ArrowUp/Down/Left/Right, PageUp/Down, Home, End");
  EXPECT_EQ(ok({{"action", "press"}, {"key", "Tab"}})["pressed"], "Tab");
}

// The field's document is gone by the time the reply is put together, yet the reply must still
// name the field and carry the new page. Reporting an error here could lead the agent to submit a
// second time.
TEST_F(Actions, AnEnterThatTakesThePageElsewhereIsReportedAsTyped) {
  // Each page holds its renderer busy once the Enter has set the navigation going, so the new document
  // is in before anything is read after the key.
  const std::string busy = "const t = performance.now(); while (performance.now() - t < 400);";
  pages().add("/landed", "<title>Landed</title>");
  struct Case {
    const char* name;
    std::string page;
    const char* lands;
  };
  // In the first case the Enter's keydown leads to the submit event, which sets the address, and
  // the keyup handler then blocks. In the second the keydown handler does both, and the other
  // typed keys return early. The query in the landing address shows which handler brought the page
  // there.
  const std::vector<Case> cases{
      {"the form's submit handler navigates",
       "<form><input name=q></form><script>document.forms[0].addEventListener('submit', (e) => { e.preventDefault();"
       " location.href = '/landed?q=' + e.target.q.value; }); addEventListener('keyup', () => { " +
           busy + " });</script>",
       "/landed?q=fish"},
      {"the field's keydown navigates",
       "<input id=q><script>q.addEventListener('keydown', (e) => { if (e.key !== 'Enter') return;"
       " location.href = '/landed?by=keydown'; " +
           busy + " });</script>",
       "/landed?by=keydown"},
  };
  for (const Case& c : cases) {
    // The case's index comes from its address within the vector, giving /enter-0 and /enter-1.
    // This works because c is a reference; a copy would not lie inside cases.
    ok({{"action", "open"}, {"url", pages().add("/enter-" + std::to_string(&c - cases.data()), c.page)}});
    Json typed = ok({{"action", "type"}, {"ref", "e1"}, {"text", "fish"}, {"submit", true}});
    EXPECT_EQ(typed["typed_in"], "e1") << c.name;
    EXPECT_EQ(typed["page"]["url"], pages().url(c.lands)) << c.name;
  }
}

TEST_F(Actions, APageThatLeavesAsTheClickIsAimedIsToldInOurWords) {
  // Scrolled to, the page leaves while the aim still waits for the next frame: on the scroll event or on
  // its own next timer, whichever comes first, as both come before that wait ends. It then holds its
  // renderer on a request answered only once the test lets go, so the aim cannot answer before the new
  // document cuts it short. The new document is on another site, so it comes in while this one is held.
  Holder holder;
  const std::string here = pages().add("/left", "<title>Left</title>");
  const std::string left = "http://localhost" + here.substr(here.rfind(':'));
  // The page leaves once it has been scrolled, and gone keeps the timer from starting a second
  // departure. The address must be set before the request is sent: the request is synchronous, so
  // nothing after send() runs while it is held.
  const std::string leaves =
      "<div style='height:3000px'></div><button>Far</button><script>let gone = false;"
      " const leave = () => { if (gone || !scrollY) return; gone = true; location.href = '" +
      left + "'; const held = new XMLHttpRequest(); held.open('GET', '" + holder.url() +
      "', false); held.send(); }; addEventListener('scroll', leave); setInterval(leave, 1);"
      "</script>";
  ok({{"action", "open"}, {"url", pages().add("/leaves", leaves)}});
  EXPECT_EQ(error({{"action", "click"}, {"ref", "e1"}}),
            "the page went to a new document as it was read; read the page again");
}

TEST_F(Actions, PointNeverNamesASecret) {
  ok({{"action", "open"},
      {"url",
       pages().add("/point", "<input id=card autocomplete='cc-number' value='4111111111111111'><button>Go</button>")}});
  // The note is longer than allowed and must come back cut to 240 characters, not refused.
  Json at = ok({{"action", "point"}, {"ref", "e1"}, {"note", std::string(300, 'n')}, {"seconds", 15}});
  // The field has no words of its own apart from its value, so the agent is told nothing rather
  // than the number.
  EXPECT_EQ(at["pointed_at"], "");
  EXPECT_EQ(at["note"], std::string(240, 'n'));
  EXPECT_EQ(at["stay"], "15 seconds");
  // Looking for the number as text must not find the field either, or the agent could confirm a
  // guess. The message repeats the agent's own words and gives nothing from the page.
  EXPECT_EQ(error({{"action", "point"}, {"text", "4111111111111111"}}),
            "nothing on this page says \"4111111111111111\"; read the page and use its ref, or try other words");
  EXPECT_EQ(ok({{"action", "point"}, {"text", "go"}})["stay"],
            "until the owner dismisses it, you point elsewhere, or the page changes");
  // The whole reply is compared, so clearing may not add a description of what was pointed at.
  EXPECT_EQ(ok({{"action", "point"}, {"clear", true}}), (Json{{"cleared", true}}));
}

TEST_F(Actions, ConsoleEvalAndScreenshot) {
  ok({{"action", "open"},
      {"url", pages().add("/log", "<script>for (let i = 1; i <= 250; i++) console.log('line', i);</script>")}});
  Json messages = ok({{"action", "console"}, {"clear", true}})["messages"];
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages[0], (Json{{"level", "log"}, {"text", "line 151"}}));
  EXPECT_EQ(messages[99]["text"], "line 250");
  // The previous call asked to clear, which happens after its messages are handed over; a plain
  // read now finds nothing.
  EXPECT_TRUE(ok({{"action", "console"}})["messages"].empty());

  // 20001 spaces and one digit make 20002 characters. Padding counts towards the limit even though
  // the script itself is trivial.
  EXPECT_EQ(error({{"action", "eval"}, {"expression", std::string(20001, ' ') + "1"}}),
            "eval needs an expression (at most 20000 characters)");
  // As JSON the value is 29998 letters and two quotes, 30000 characters. What comes back is the
  // opening quote, 19998 letters and an ellipsis, 20000 characters together, with the closing
  // quote cut off.
  EXPECT_EQ(ok({{"action", "eval"}, {"expression", "'x'.repeat(29998)"}})["value"],
            std::string(19999, '"').replace(0, 19999, "\"" + std::string(19998, 'x')) + "\u2026");
  // A short value keeps its JSON type instead of arriving as text.
  EXPECT_EQ(ok({{"action", "eval"}, {"expression", "[1, 'a']"}})["value"], Json::array({1, "a"}));
  // The host is compared before the script runs, so an approval given for one site does not carry
  // over to the page now open.
  EXPECT_EQ(error({{"action", "eval"}, {"expression", "1"}, {"only_on", "bank.example"}}),
            "the page is no longer on bank.example, where this script was approved; it did not run");
  EXPECT_EQ(ok({{"action", "eval"}, {"expression", "2"}, {"only_on", "127.0.0.1"}})["value"], 2);

  Json shot = ok({{"action", "screenshot"}});
  EXPECT_EQ(shot["mime"], "image/jpeg");
  EXPECT_TRUE(json::text_at(shot, "image").starts_with("/9j/"));  // a kJpeg's first bytes in base64
}

TEST_F(Actions, DevtoolsCannotReachPastTheOwner) {
  ok({{"action", "open"}, {"url", pages().add("/cdp", "<p>cdp</p><input type=file>")}});
  for (const char* method : {"Browser.close", "Browser.crashGpuProcess", "Target.closeTarget", "Page.close"})
    EXPECT_EQ(error({{"action", "cdp"}, {"method", method}}),
              std::string(method) + " would close the browser the owner shares with you; it is refused");
  // A name without a domain and a dot is turned away for its form, before the question of closing
  // anything comes up.
  EXPECT_EQ(error({{"action", "cdp"}, {"method", "close"}}),
            "cdp needs a method like Network.enable or Page.captureScreenshot");
  for (const char* method : {"DOM.setFileInputFiles", "Browser.setDownloadBehavior", "Target.exposeDevToolsProtocol"})
    EXPECT_TRUE(error({{"action", "cdp"}, {"method", method}}).ends_with("it is refused")) << method;
  // Page.navigate itself is allowed, so its address has to pass the same rule as the open action;
  // otherwise it would be a way round it.
  EXPECT_EQ(error({{"action", "cdp"}, {"method", "Page.navigate"}, {"params", {{"url", "file:///etc/passwd"}}}}),
            "only http and https pages can be opened");
  EXPECT_EQ(error({{"action", "cdp"}, {"method", "Target.createTarget"}, {"params", {{"url", "chrome://settings"}}}}),
            "Target.createTarget is not one of the DevTools commands the agent may use; it is refused");
  // Guessing the bar's world never reaches the bar's object or its binding.
  for (int id = 1; id <= 40; ++id) {
    // Uses act() and not ok(), because most guessed ids may name no world at all and an error is a
    // fine answer. When a script does run, both typeof results must be "undefined", which joined
    // give "undefinedundefined".
    auto r = act(
        {{"action", "cdp"},
         {"method", "Runtime.evaluate"},
         {"params", {{"expression", "typeof window.__parviselBar + typeof window.parviselBar"}, {"contextId", id}}}});
    if (r) {
      EXPECT_NE(json::dump((*r)["result"]).find("undefinedundefined"), std::string::npos) << id << json::dump(*r);
    }
  }

  // A number and an empty string are slipped in among the event names. Both must be dropped: an
  // empty prefix would match every event.
  Json watched = ok({{"action", "cdp"},
                     {"method", "Network.enable"},
                     {"events", Json::array({"Network.", 3, "", "Network.request"})}});
  EXPECT_EQ(watched["watching"], Json::array({"Network.", "Network.request"}));
  ok({{"action", "eval"}, {"expression", "fetch(location.href).then(r => r.status)"}});
  // Events come back with a later cdp call, so a harmless one is sent that listens for another 200
  // milliseconds while the fetch ends.
  Json caught = ok(
      {{"action", "cdp"}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1"}}}, {"listen_ms", 200}});
  bool request = false;
  bool response = false;
  // Other Network events may lie in between and in varying number, so the loop notes whether the
  // two were seen and ignores order and count.
  for (const Json& e : caught["events"]) {
    request |= e["method"] == "Network.requestWillBeSent";
    response |= e["method"] == "Network.responseReceived";
  }
  EXPECT_TRUE(request && response) << json::dump(caught["events"]).substr(0, 300);
  // An empty list ends the watching, so the next test on this browser does not inherit it.
  EXPECT_TRUE(ok({{"action", "cdp"}, {"method", "Network.disable"}, {"events", Json::array()}})["watching"].empty());
}

TEST_F(Actions, DownloadsStayInTheProfileAndUnderTheCap) {
  pages().add("/download/small.bin", std::string(1000, 's'));
  // Twice the cap, so the size is clearly over it and not a matter of rounding.
  pages().add("/download/big.bin", std::string(2 * kDownloadCap, 'b'));
  ok({{"action", "open"},
      {"url", pages().add("/files", "<a href='/download/small.bin'>small</a> <a href='/download/big.bin'>big</a>")}});
  ok({{"action", "click"}, {"text", "small"}});
  ok({{"action", "click"}, {"text", "big"}});
  // Files are named by the browser's download id; only their sizes tell them apart.
  auto sizes = [&] {
    std::vector<std::uintmax_t> found;
    for (const auto& f : std::filesystem::directory_iterator(profile() / kDownloads)) found.push_back(f.file_size());
    return found;
  };
  (void)poll_until(browser(), [&] { return sizes() == std::vector<std::uintmax_t>{1000}; });
  // The wait's own result is dropped; this comparison decides and prints the sizes on failure.
  // Exactly one file of 1000 bytes may be there, so a partial or whole copy of the big one fails
  // the test.
  EXPECT_EQ(sizes(), std::vector<std::uintmax_t>{1000});
}

// Sets up both recorders, console and events, before the owner takes over, then checks after the
// release that neither kept what happened in between.
TEST_F(Actions, NothingIsRecordedWhileTheOwnerHoldsTheBrowser) {
  ok({{"action", "open"},
      {"url", pages().add("/held", "<title>Held</title><button onclick=\"console.log('mine')\">log</button>")}});
  ok({{"action", "console"}, {"clear", true}});
  // Watching Page events means the owner's visit would be caught, address included, if recording
  // went on during the hold.
  ok({{"action", "cdp"}, {"method", "Page.enable"}, {"events", Json::array({"Page."})}});
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  // Needs the bar to be showing its idle text first, hence the wait above. The wait after it
  // matters as well: what follows must happen while the hold is in force.
  ASSERT_TRUE(click_bar_button(browser(), "Take over"));
  ASSERT_TRUE(held_becomes(browser(), "yours"));

  // The owner works in the page: a log line and a visit elsewhere.
  (void)browser().cdp_evaluate("console.log('owner private'); 1");
  go(pages().add("/private", "<title>Owner's mail</title>"));
  // The tab is on /private by now, but the address reported stays the last one from before the
  // hold.
  EXPECT_EQ(browser().page_address(), pages().url("/held"));
  EXPECT_TRUE(error({{"action", "snapshot"}}).starts_with("the owner has taken over the browser"));

  browser().release_hold();
  EXPECT_TRUE(ok({{"action", "console"}})["messages"].empty());
  Json events = ok({{"action", "cdp"}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1"}}}})["events"];
  // The word appears in both the owner's log line and the address visited, so searching the whole
  // dump covers either way of leaking.
  EXPECT_EQ(json::dump(events).find("private"), std::string::npos);
  ok({{"action", "cdp"}, {"method", "Page.enable"}, {"events", Json::array()}});
}

}  // namespace
}  // namespace parvisel::browser::test
