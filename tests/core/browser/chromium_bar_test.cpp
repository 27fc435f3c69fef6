// The control bar in real pages: injected into every tab, out of the page's reach, answering the owner.
#include <functional>

#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/browser/polling.hpp"

namespace parvisel::browser::test {
namespace {

// The fixture adds nothing of its own. Its tests work on a browser reached through browser() and
// on pages served through pages(), so a hold or a name left over would reach the tests after it.
// Each test that pauses the agent or sets a name ends by lifting the one or clearing the other.
class Bar : public ChromiumSuite {};

TEST_F(Bar, EveryPageGetsOneBarThePageCannotReach) {
  go(pages().add("/plain", "<title>Plain</title><p>text</p>"));
  browser().show("idle", "");
  EXPECT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  // One element with the bar's id may be found by the page, but neither binding name may exist for
  // its scripts. typeof yields "undefined" for a missing name instead of throwing, so all three
  // answers come back in one array.
  auto seen = browser().cdp_evaluate(
      "[document.querySelectorAll('#parvisel-bar').length, typeof window.__parviselBar, typeof window.parviselBar]");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, Json::array({1, "undefined", "undefined"}));

  // A new tab gets the bar through the browser-wide attach.
  auto tab = browser().cdp_call("Target.createTarget", Json{{"url", pages().url("/plain")}}, 5s);
  ASSERT_TRUE(tab) << tab.error();
  // attach_page moves browser() to another tab, so the id of the current one is kept here. The
  // last loop needs it to go back once the second tab is closed.
  const std::string first = browser().target_id();
  auto targets = page_targets(browser().devtools_port());
  ASSERT_TRUE(targets);
  for (const Json& t : *targets) {
    if (json::text_at(t, "id") == json::text_at(*tab, "targetId")) {
      ASSERT_TRUE(browser().attach_page(t));
    }
  }
  browser().wait_for_load();
  EXPECT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  (void)browser().cdp_call("Page.close", Json::object(), 5s);
  // The list is fetched anew because the first one was taken while the second tab was still open.
  targets = page_targets(browser().devtools_port());
  for (const Json& t : *targets) {
    if (json::text_at(t, "id") == first) {
      ASSERT_TRUE(browser().attach_page(t));
    }
  }
}

TEST_F(Bar, TextsFromOutsideAreTextNotMarkup) {
  go(pages().add("/plain2", "<p>text</p>"));
  // Were this parsed as markup, the image x would fail to load and its onerror would set the title
  // to "owned". The page has no title of its own, so such a run would show.
  browser().set_bar_name("<img src=x onerror=\"document.title='owned'\">");
  browser().show("busy", "<b>bold</b>");
  // In the busy state the bar shows the name, a middle dot (U+00B7) and the text passed to show().
  // Both parts must appear with their angle brackets as typed.
  EXPECT_TRUE(bar_shows(browser(), "<img src=x onerror=\"document.title='owned'\"> \u00b7 <b>bold</b>"));
  auto title = browser().cdp_evaluate("document.title");
  EXPECT_EQ(*title, "");
  // Other tests expect the wording "Your agent", so this name must not outlive the test.
  browser().set_bar_name("");
}

TEST_F(Bar, TheAgentsNameShowsItsHiddenCharacters) {
  go(pages().add("/named", "<p>text</p>"));
  browser().set_bar_name("Kim\u202Eevil\u200B");
  browser().show("idle", "");
  EXPECT_TRUE(bar_shows(browser(), "Kim\\u{202e}evil\\u{200b} can use this browser"));
  browser().set_bar_name("");
}

TEST_F(Bar, TheOwnersPauseHoldsTheAgentAndThePageCannotLiftIt) {
  go(pages().add("/hold", "<title>Hold</title><p>page</p>"));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  ASSERT_TRUE(click_bar_button(browser(), "Pause"));
  ASSERT_TRUE(held_becomes(browser(), "paused"));
  EXPECT_TRUE(bar_shows(browser(), "Your agent is paused"));

  // A hold stops what goes through act(), even a snapshot that changes nothing. The test's own
  // cdp_evaluate below still runs, which is how the page's script can be tried during the pause.
  auto refused = browser().act(Json{{"action", "snapshot"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the owner has paused you from the bar on the page; wait until they hand it back (they can do that on the "
            "page or in Parvisel), or ask them in chat");

  // The page's own script tries every way it has to resume.
  (void)browser().cdp_evaluate(
      "try { parviselBar('resume'); } catch (e) {}"
      "window.parviselBar = () => {};"
      "document.getElementById('parvisel-bar').dispatchEvent(new MouseEvent('click', {bubbles: true}));"
      "document.getElementById('parvisel-bar').dispatchEvent(new PointerEvent('pointerup', {bubbles: true}));");
  // The tries above may take effect after their command has returned. Reading the hold at once
  // could miss a resume still on its way, so the page gets a turn first.
  ASSERT_TRUE(after_the_pages_turn(browser(), 100));
  // The binding's name does not exist in the page's world, so the first try throws and is caught,
  // and the assignment after it makes a function of the page's own. Events sent with dispatchEvent
  // carry isTrusted false. None of these counts as the owner's press.
  EXPECT_EQ(browser().held_mode(), "paused");

  // A real click must still work after the page has defined its own window.parviselBar, which
  // shows that the bar does not call the page's function.
  ASSERT_TRUE(click_bar_button(browser(), "Resume"));
  EXPECT_TRUE(held_becomes(browser(), std::nullopt));
  EXPECT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
}

TEST_F(Bar, TakeOverThenHandBackReturnsToIdleAndWaitingShowsThroughAHold) {
  go(pages().add("/take", "<p>page</p>"));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  ASSERT_TRUE(click_bar_button(browser(), "Take over"));
  ASSERT_TRUE(held_becomes(browser(), "yours"));
  // Showing idle during a hold must not bring back the idle wording: the hold's text takes
  // precedence.
  browser().show("idle", "");
  EXPECT_TRUE(bar_shows(browser(), "You have the browser \u00b7 Your agent waits"));
  // Waiting is the exception: it is shown even while the owner holds the browser, because it asks
  // something of them.
  browser().show("waiting", "");
  EXPECT_TRUE(bar_shows(browser(), "Your agent is waiting for you in Parvisel"));
  browser().show("idle", "");
  ASSERT_TRUE(click_bar_button(browser(), "Hand back"));
  EXPECT_TRUE(held_becomes(browser(), std::nullopt));
  EXPECT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
}

// A new document's bar is up before the application hands it the binding; a press meanwhile is heard
// once the binding arrives.
TEST_F(Bar, APressBeforeTheBarIsBoundIsHeard) {
  go(pages().add("/before", "<p>before</p>"));
  const std::string next = pages().add("/unbound", "<p>page</p>");
  // The owner's own connection moves the tab on and presses; the application reads nothing meanwhile.
  Apart owner(browser());
  ASSERT_TRUE(owner.call("Page.navigate", Json{{"url", next}}));
  std::optional<std::int64_t> button;
  ASSERT_TRUE(parvisel::test::eventually([&] {
    // Depth -1 asks for the whole tree, and pierce goes into shadow roots. Without pierce the
    // bar's buttons, which sit in a closed shadow root, would not be in the answer.
    auto doc = owner.call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
    // The conditional yields a temporary value, and binding it to a const reference keeps it alive
    // to the end of the lambda.
    const Json& root = doc ? json::at_or_null(*doc, "root") : Json();
    // The page being left can have a Pause button too. Checking the document's address keeps its
    // node from being taken for the new page's, where its id would be of no use.
    if (json::text_at(root, "documentURL") == next) button = find_button(root, "Pause", false);
    return button.has_value();
  })) << "the new page shows no bar";
  (void)owner.call("Runtime.evaluate",
                   Json{{"expression", "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"},
                        {"awaitPromise", true}});  // placed
  auto box = owner.call("DOM.getBoxModel", Json{{"backendNodeId", *button}});
  ASSERT_TRUE(box) << box.error();
  const Json& quad = (*box)["model"]["content"];
  // The quad holds the x and y of four corners in turn, so entries 0, 1 and 4, 5 are opposite
  // corners and their mean is the centre. For corners (100, 10) and (160, 30) that gives (130,
  // 20).
  const Point at{(quad[0].get<double>() + quad[4].get<double>()) / 2,
                 (quad[1].get<double>() + quad[5].get<double>()) / 2};
  ASSERT_TRUE(press_apart(Apart(browser()), at));
  EXPECT_TRUE(held_becomes(browser(), "paused"));
  // The hold is lifted from the application's side, so the test does not depend on the bar
  // offering Resume.
  browser().release_hold();
}

}  // namespace
}  // namespace parvisel::browser::test

namespace parvisel::browser::test {
namespace {

TEST_F(Bar, APressTheApplicationNeverAnswersIsToldOnTheBar) {
  go(pages().add("/silent", "<p>page</p>"));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  // Pushes already sent land first (the page takes DevTools commands in the order they reach it, and a
  // round trip of the owner's own comes after them); each answers the page as the application would.
  for (int i = 0; i < 10; ++i) browser().poll();
  ASSERT_TRUE(Apart(browser()).call("Runtime.evaluate", Json{{"expression", "1"}}));
  // The owner's hand is a connection of its own: the application's reading must not hear the press.
  auto pause = bar_button_at(browser(), "Pause");
  ASSERT_TRUE(pause);
  ASSERT_TRUE(press_apart(Apart(browser()), *pause));
  // The application is busy elsewhere: nothing reads the press for a while, and the owner looks.
  bool told = false;
  // The loop ends at the first look that finds the message, or after 60 seconds. The looks go
  // through bar_texts_apart because a read by browser() would take in the press and end the
  // silence being tested.
  for (const auto until = Clock::now() + 60s; !told && Clock::now() < until;) {
    std::this_thread::sleep_for(100ms);  // the pace of the owner's looks
    auto texts = bar_texts_apart(browser());
    told = std::find(texts.begin(), texts.end(), "Parvisel is not answering; is it still running?") != texts.end();
  }
  EXPECT_TRUE(told);
  // The press is late but not lost: once browser() reads again, it is heard and the bar changes
  // from the complaint to the paused wording.
  EXPECT_TRUE(bar_shows(browser(), "Your agent is paused"));
  browser().release_hold();
}

}  // namespace
}  // namespace parvisel::browser::test

namespace parvisel::browser::test {
namespace {

TEST_F(Bar, APageCanNeitherStopTheOwnersPressNorSeeIt) {
  // Capture listeners on the window run before those deeper in the page, so this is the earliest
  // place where the page can stop a press. Each event that gets there is counted in window.seen,
  // which must still be 0 at the end.
  const std::string listeners =
      "<script>window.seen = 0; for (const target of [window, document]) for (const t of ['pointerdown', 'mousedown',"
      " 'pointerup', 'mouseup', 'click', 'keydown']) target.addEventListener(t, (e) => { window.seen++;"
      " e.stopImmediatePropagation(); e.preventDefault(); }, true);</script>";
  const std::string stops = listeners + "<script>window.ready = 1;</script>";
  // The count is kept if it exists, so joining this to the listeners does not reset it. The joined
  // case uses the listeners without their own ready mark, so ready is set only once the cover is
  // laid.
  const std::string covers =
      "<script>window.seen = window.seen || 0; addEventListener('load', () => { const c = document.createElement('div');"
      " c.style.cssText = 'position:fixed;inset:0;z-index:2147483647'; c.onclick = () => window.seen++;"
      " document.body.appendChild(c); window.ready = 1; });</script>";
  // A frame takes a press before anything of the page's own document sees it.
  const std::string frame =
      "<iframe srcdoc=\"<body style='background:transparent' onclick='parent.seen++'></body>\""
      " style='position:fixed;inset:0;width:100%;height:100%;border:0;z-index:2147483647'></iframe>";
  // Dumping the markup as JSON turns it into a quoted script string with its inner quotes escaped.
  // insertAdjacentHTML returns undefined, so the right side of || runs and sets ready after the
  // frame is in.
  const std::string framed =
      "<script>window.seen = 0; addEventListener('load', () => document.body.insertAdjacentHTML('beforeend', " +
      json::dump(Json(frame)) + ") || (window.ready = 1));</script>";
  // showModal puts the dialog in the top layer, above elements that entered it earlier, and makes
  // the rest of the document inert. A high z-index alone would not get the bar past that.
  const std::string modal =
      "<script>window.seen = 0; addEventListener('load', () => { document.body.insertAdjacentHTML('beforeend',"
      " '<dialog style=\"max-width:none;max-height:none;width:100vw;height:100vh;margin:0;padding:0;border:0;"
      "background:transparent\">' + " +
      json::dump(Json(frame)) +
      " + '</dialog>');"
      " document.querySelector('dialog').showModal(); window.ready = 1; });</script>";
  const std::string removes =
      "<script>window.seen = 0; addEventListener('load', () => setTimeout(() => "
      "{ document.getElementById('parvisel-bar').remove(); window.ready = 1; }, 0));</script>";
  // Rewriting the document drops every listener of the window, the bar's world's too.
  const std::string rewrites =
      "<script>window.seen = 0; if (sessionStorage.rewrote) window.ready = 1; else addEventListener('load', () =>"
      " setTimeout(() => { sessionStorage.rewrote = 1; document.open(); document.write('<p>page</p>'); document.close();"
      " addEventListener('pointerdown', (e) => { window.seen++; e.stopImmediatePropagation(); }, true);"
      " window.ready = 1; }, 0));</script>";
  const std::string unseen =
      "<style>#parvisel-bar { display: none !important; }</style><script>window.seen = 0; window.ready = 1;</script>";
  const std::string faded =
      "<style>#parvisel-bar { opacity: 0 !important; left: -3000px !important; }</style>"
      "<script>window.seen = 0; window.ready = 1;</script>";
  const std::string hides_in =
      "<img id=pic src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' width=40 height=40><script>window.seen = 0;"
      " addEventListener('load', () => setTimeout(() => { document.getElementById('pic')"
      ".appendChild(document.getElementById('parvisel-bar')); window.ready = 1; }, 0));</script>";
  // Without its popover attribute the bar leaves the top layer, and the page's opaque white
  // popover, shown right after, then covers the window.
  const std::string strips =
      "<div id=over popover=manual style='inset:0;width:100vw;height:100vh;margin:0;border:0;background:#fff'>over</div>"
      "<script>window.seen = 0; addEventListener('load', () => setTimeout(() => {"
      " document.getElementById('parvisel-bar').removeAttribute('popover'); document.getElementById('over').showPopover();"
      " window.ready = 1; }, 0));</script>";
  // The pointer comes over the bar before the button goes down, so moving the host at that moment
  // would make the press land on nothing. isTrusted limits the reaction to real pointer events,
  // and inline important styles are the strongest the page can set on the host.
  const std::string moves =
      "<script>window.seen = 0; addEventListener('pointerover', (e) => { const h = document.getElementById('parvisel-bar');"
      " if (h && e.isTrusted) { h.style.setProperty('left', '-2000px', 'important'); h.style.setProperty('opacity', '0', 'important'); } },"
      " true); window.ready = 1;</script>";
  for (const auto& [name, html] : std::vector<std::pair<std::string, std::string>>{
           {"capture listeners on the window and the document", stops},
           {"a see-through cover over the whole window, laid after the bar", covers},
           {"both", listeners + covers},
           {"a see-through frame over the whole window, laid after the bar", framed},
           {"a modal dialog of the page holding such a frame, opened after the bar", modal},
           {"the page takes the bar out", removes},
           {"the page puts the bar into a picture, which draws nothing it holds", hides_in},
           {"the page takes the bar out of the top layer and lays its own over the window", strips},
           {"the page rewrites its document, then stops presses", rewrites},
           {"the page's sheet makes the bar see-through and moves it away", faded},
           {"the page moves the bar away as the owner's pointer arrives", moves},
           {"the page's sheet hides the bar", unseen}}) {
    SCOPED_TRACE(name);
    go(pages().add("/hostile", "<p>page</p>" + html));
    // The page has done its worst.
    const auto ready = [] { return browser().cdp_evaluate("window.ready || 0") == Json(1); };
    ASSERT_TRUE(parvisel::test::eventually(ready));
    browser().release_hold();  // a push to the bar, as the application makes when anything changes
    browser().wait_for_load();
    // The wait is repeated because a document loaded in the meantime starts without window.ready,
    // and its script has to do its work again before the press.
    ASSERT_TRUE(parvisel::test::eventually(ready));
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    ASSERT_TRUE(click_bar_button(browser(), "Pause"));
    EXPECT_TRUE(held_becomes(browser(), "paused"));
    // Drawn where it belongs, over everything of the page, whatever the page's rules and the host's own
    // style say.
    EXPECT_EQ(*browser().cdp_evaluate(
                  "(() => { const h = document.getElementById('parvisel-bar'), s = getComputedStyle(h),"
                  " r = h.getBoundingClientRect(); return [s.display, s.opacity, r.left >= 0 && r.width > 0,"
                  " document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === h]; })()"),
              Json::array({"block", "1", true, true}));
    if (bar_shows(browser(), "Your agent is paused")) {
      ASSERT_TRUE(click_bar_button(browser(), "Resume"));
      EXPECT_TRUE(held_becomes(browser(), std::nullopt));
    }
    // Had the press on Pause or Resume reached one of the page's listeners, covers or frames, this
    // count would be at least 1.
    EXPECT_EQ(*browser().cdp_evaluate("window.seen"), 0);
    browser().release_hold();
  }
}

TEST_F(Bar, TheAgentsClickAtTheBarIsRefusedAndNeverCountsAsTheOwners) {
  struct Attempt {
    std::string name;
    std::function<Result<Json>()> click;
    // Compared with the end of the error, since the first refusal begins with the place of the
    // click, which depends on where the bar was drawn.
    std::string refusal;
  };
  const std::vector<Attempt> attempts{
      {"at the bar's Pause button",
       [] {
         auto pause = bar_button_at(browser(), "Pause");
         return browser().act(Json{{"action", "click"}, {"x", pause->x}, {"y", pause->y}});
       },
       " is on the owner's control bar; the agent never clicks there"},
      {"by ref, on the page's button under the bar",
       [] {
         (void)browser().act(Json{{"action", "snapshot"}});
         // The snapshot before this gives out the refs. The page's one button gets e1, and it is
         // fixed at the top centre of the window, beneath the bar.
         return browser().act(Json{{"action", "click"}, {"ref", "e1"}});
       },
       "e1 is under the owner's control bar; the agent never clicks there. Scroll it clear of the bar, or ask the owner to "
       "move the bar"},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    go(pages().add("/under",
                   "<button style='position:fixed;top:14px;left:50%;transform:translateX(-50%);width:20px;"
                   "height:14px;padding:0' onclick=\"window.got = 1\">u</button><p style='margin-top:80px'>page</p>"));
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    auto r = a.click();
    EXPECT_TRUE(!r && r.error().ends_with(a.refusal)) << (r ? "clicked" : r.error());
    ASSERT_TRUE(after_the_pages_turn(browser(), 100));
    EXPECT_FALSE(browser().held_mode());
    // The click must reach neither side: no hold from the bar above, and no window.got from the
    // page's button beneath it.
    EXPECT_EQ(*browser().cdp_evaluate("window.got || 0"), 0);
    browser().release_hold();
  }
}

// Whatever the agent did just before, the owner's Pause is heard: nothing it leaves on the page lies
// in the way of the press, keeps the bar from being drawn, or keeps the press from counting.
TEST_F(Bar, TheOwnersPauseIsHeardWhateverTheAgentLeftBehind) {
  struct Case {
    const char* name;
    std::string html;
    std::function<void()> agent;
  };
  const std::vector<Case> cases{
      {"a pointer mark laid under the bar's Pause button", "<p>page</p>",
       [] {
         auto pause = bar_button_at(browser(), "Pause");
         ASSERT_TRUE(pause);
         // The x is that of the Pause button, but the y is 5, close to the window's upper edge, so
         // that the mark drawn for this point extends beneath the button.
         ASSERT_TRUE(browser().act(Json{{"action", "point"}, {"x", pause->x}, {"y", 5}}));
       }},
      {"keys the page moved away from before their Enter",
       "<input id=a><input id=b><script>document.getElementById('a').addEventListener('focus', () =>"
       " queueMicrotask(() => document.getElementById('b').focus()));</script>",
       [] {
         ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
         // Focusing the first field makes the page move the focus to the second in a microtask.
         // The typing must then fail instead of sending its Enter to a field the agent did not
         // name, and what is left of it must not disturb the owner's press.
         auto typed = browser().act(Json{{"action", "type"}, {"ref", "e1"}, {"text", "hi"}, {"submit", true}});
         EXPECT_FALSE(typed);
       }},
      {"a picture of the page put in full screen",
       "<img id=pic src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' width=40 height=40>",
       [] {
         // Browsers grant full screen only on a user's gesture, hence userGesture. awaitPromise
         // holds the answer until the picture is in full screen, and so in the top layer, before
         // the bar is looked at.
         auto full = browser().act(Json{{"action", "cdp"},
                                        {"method", "Runtime.evaluate"},
                                        {"params",
                                         {{"expression", "document.getElementById('pic').requestFullscreen()"},
                                          {"awaitPromise", true},
                                          {"userGesture", true}}}});
         ASSERT_TRUE(full) << full.error();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    go(pages().add("/left", c.html));
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    c.agent();
    // This second push comes after the agent's act and gives the bar its chance to get back on top
    // before the press.
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    EXPECT_EQ(*browser().cdp_evaluate("document.getElementById('parvisel-bar').checkVisibility()"), true);
    ASSERT_TRUE(click_bar_button(browser(), "Pause"));
    EXPECT_TRUE(held_becomes(browser(), "paused"));
    browser().release_hold();
    (void)browser().cdp_evaluate("document.fullscreenElement ? document.exitFullscreen().then(() => 1) : 1");
  }
}

// A page that undoes each of the bar's raises at once, by its place or by the top layer, gets a few of
// them a second: the bar does not loop with it, nor floods the agent's connection with its moves.
TEST_F(Bar, APageFightingOverTheBarGetsAFewRaisesASecond) {
  struct Case {
    const char* name;
    std::string fight;  // a script that undoes each raise at once and counts it in n
  };
  for (
      const Case& c : std::vector<Case>{
          {"its place",
           "new MutationObserver(() => { if (host.parentNode !== document.body) { ++n; document.body.append(host); } })"
           ".observe(document.documentElement, {childList: true}); document.body.append(host);"},
          {"the top layer",
           "host.addEventListener('toggle', () => { if (host.matches(':popover-open')) { ++n; host.hidePopover(); } });"
           " host.hidePopover();"},
      }) {
    SCOPED_TRACE(c.name);
    go(pages().add("/fight", "<title>Fight</title><p>page</p>"));
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    // host and n are declared ahead of the fight because its script uses both. The value is a
    // promise that gives n after 2000 ms, so it counts the raises undone in that time.
    auto raises = browser().act(
        Json{{"action", "eval"},
             {"expression", "const host = document.getElementById('parvisel-bar'); let n = 0; " + c.fight +
                                " new Promise((r) => setTimeout(r, 2000)).then(() => n)"}});
    ASSERT_TRUE(raises) << raises.error();
    // At most five in any second, over the two seconds and their edges.
    EXPECT_LE((*raises)["value"], 15);
    // At least one raise shows that the bar does fight back and that the script counted it;
    // without this, a bar that stayed down would pass with 0.
    EXPECT_GE((*raises)["value"], 1);
    (void)browser().cdp_evaluate("location.reload(), 1");
  }
}

}  // namespace
}  // namespace parvisel::browser::test
