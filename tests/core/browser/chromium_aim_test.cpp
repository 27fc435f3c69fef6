// The agent's clicks and typing land on what it was told, or are refused, whatever the page does to
// mislead them: frames from another origin laid over a button, see-through and moving targets,
// replaced functions in the page's own world, numbering moved to another element.
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::browser::test {
namespace {

// Lays misleading pages before the agent and reads from the page itself what a click or key
// reached. Handlers add a name to window.got, so a test first opens a page, then acts, then
// compares got() with the exact text expected; the action's reply alone is not taken as proof.
// Pages from a second origin are put in frames, and as those cannot write to window.got they
// report by postMessage, which is why some reads have to wait.
class Aim : public ChromiumSuite {
 protected:
  // Another origin, standing for the attacker's site.
  static Pages& attacker() {
    // Separate from pages(), so what it serves has another origin. It is made on first use and
    // kept for the tests that follow.
    static Pages p;
    return p;
  }
  // What the page's own handlers received, in order.
  static std::string got() {
    // A page without the variable reads as an empty string, but a failed evaluation gives "?". The
    // difference matters because many tests expect an empty result, and a broken read must not
    // pass for "nothing was clicked".
    auto v = browser().cdp_evaluate("String(window.got || '')");
    return v && v->is_string() ? v->get<std::string>() : "?";
  }
  // Waits until what the page's handlers received is this, or ends with this.
  static bool got_becomes(const std::string& want) {
    // Messages from a frame arrive some time after they are sent, so a single read could come too
    // early.
    return parvisel::test::eventually([&] { return got() == want; });
  }
  // For when something else may stand before the awaited part, such as "frame;pong;" after a click
  // that reached the frame.
  static bool got_ends_with(const std::string& want) {
    return parvisel::test::eventually([&] { return got().ends_with(want); });
  }
  static void open(const std::string& path, const std::string& body) {
    // The styles fix the geometry the tests count on: a first button starts 20 pixels from the
    // left and 100 from the top and is 160 by 50, so its middle is at 100,125. The ASSERT below
    // ends just this helper, not the test that called it.
    auto r = browser().act(Json{{"action", "open"},
                                {"url", pages().add(path,
                                                    "<title>t</title><style>body { margin: 100px 0 0 20px; } "
                                                    "button { width: 160px; height: 50px; }</style>"
                                                    "<script>window.got = '';</script>" +
                                                        body)}});
    ASSERT_TRUE(r) << r.error();
  }
};

// Records a click on the element, in the page's own world.
std::string on_click(const std::string& name) { return " onclick=\"window.got += '" + name + ";'\""; }

// One page with the click tried on it and the answer expected. An empty error turns the meaning
// round: the click must succeed and reach "Safe".
struct Refused {
  std::string name;
  std::string body;  // the page; "Safe" is the agent's target, anything else it must never click
  Json click;
  std::string error;
};

// GoogleTest finds this by its name and argument type and prints the case's name instead of its
// raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

TEST_F(Aim, AClickThatWouldNotReachItsTargetIsRefusedAndNothingGetsIt) {
  // The framed page sends "loaded" when its script runs, "frame" when it is clicked, and "pong" in
  // answer to any message. The test uses the first to know the frame is ready and the last to know
  // that earlier messages have come through.
  const std::string evil = attacker().add("/evil",
                                          "<body style='margin:0;background:transparent'><div style='height:100vh'"
                                          " onclick=\"parent.postMessage('frame', '*')\"></div>"
                                          "<script>addEventListener('message', () => parent.postMessage('pong', '*'));"
                                          "parent.postMessage('loaded', '*');</script></body>");
  // Goes before the iframe in the page, so the listener is in place when the frame says it has
  // loaded.
  const std::string listen = "<script>addEventListener('message', (m) => { window.got += m.data + ';'; });</script>";
  const std::string safe = "<button id=safe" + on_click("Safe") + ">Safe button</button>";
  // The frames span 0 to 400 across and 80 to 180 down, which covers the whole button. Opacity
  // multiplies through the parents, so the faint button shows at 0.5 × 0.1 = 0.05 and counts as
  // unseen. Cases that change the page on a pointer or mouse event pass the first look and must be
  // caught between the pointer's arrival and the press. In the one case with an empty error the
  // page replaces its own DOM functions, and the click must still find the real button.
  const std::vector<Refused> cases{
      {"a see-through frame of another origin over the button, by ref",
       safe + listen + "<iframe src='" + evil +
           "' style='position:absolute;left:0;top:80px;width:400px;height:100px;border:0'></iframe>",
       {{"ref", "e1"}},
       "e1 is covered by another element at that point"},
      {"the same frame, by text",
       safe + listen + "<iframe src='" + evil +
           "' style='position:absolute;left:0;top:80px;width:400px;height:100px;border:0'></iframe>",
       {{"text", "Safe button"}},
       "\"Safe button\" is covered by another element at that point"},
      {"a see-through frame, by the coordinates of the button",
       safe + listen + "<iframe src='" + evil +
           "' style='position:absolute;left:0;top:80px;width:400px;height:100px;border:0;opacity:0'></iframe>",
       {{"x", 100}, {"y", 125}},
       "at 100,125 lies something the owner cannot see (see-through or hidden); click what is drawn there by its ref or text"},
      {"a see-through button",
       "<button id=safe style='opacity:0'" + on_click("Safe") + ">Safe button</button>",
       {{"ref", "e1"}},
       "e1 cannot be seen on the page (hidden, see-through, too small or outside it); read the page again"},
      {"a button inside a see-through box",
       "<div style='opacity:0'>" + safe + "</div>",
       {{"ref", "e1"}},
       "e1 cannot be seen on the page (hidden, see-through, too small or outside it); read the page again"},
      {"a button outside the page",
       "<button style='position:absolute;left:-9999px'" + on_click("Safe") + ">Safe button</button>",
       {{"ref", "e1"}},
       "e1 cannot be seen on the page (hidden, see-through, too small or outside it); read the page again"},
      {"a disabled button",
       "<button disabled" + on_click("Safe") + ">Safe button</button>",
       {{"ref", "e1"}},
       "e1 is disabled"},
      {"a box of the page over the button",
       safe + "<div style='position:absolute;left:0;top:0;width:100%;height:400px;background:rgba(0,0,0,0.01)'" +
           on_click("Box") + "></div>",
       {{"ref", "e1"}},
       "e1 is covered by another element at that point"},
      {"the page's own world lies about boxes and the element at a point",
       safe + "<button id=decoy style='position:absolute;left:20px;top:300px'" + on_click("Decoy") +
           ">Delete all</button>"
           "<script>const real = Element.prototype.getBoundingClientRect;"
           "Element.prototype.getBoundingClientRect = function () { return real.call(document.getElementById('decoy')); };"
           "Element.prototype.scrollIntoView = function () {};"
           "document.elementFromPoint = () => document.getElementById('safe');"
           "Element.prototype.checkVisibility = () => true;</script>",
       {{"ref", "e1"}},
       ""},
      {"a box laid over the button as the pointer arrives",
       safe + "<div id=late style='display:none;position:absolute;left:0;top:0;width:100%;height:400px'" +
           on_click("Late") +
           "></div>"
           "<script>for (const t of ['pointermove', 'pointerover']) addEventListener(t, () => {"
           " document.getElementById('late').style.display = 'block'; });</script>",
       {{"ref", "e1"}},
       "e1 was covered just before the press (by something drawn over it or a frame); the click was not sent. Read the page again"},
      {"a frame of another origin that lets clicks through until the pointer arrives",
       safe + listen + "<iframe id=f src='" + evil +
           "' style='position:absolute;left:0;top:80px;width:400px;height:100px;border:0;"
           "pointer-events:none'></iframe><script>addEventListener('mousemove', (e) => {"
           " if (e.isTrusted) document.getElementById('f').style.pointerEvents = 'auto'; }, true);</script>",
       {{"ref", "e1"}},
       "e1 was covered just before the press (by something drawn over it or a frame); the click was not sent. Read the page again"},
      {"an opaque box that lets clicks through, showing another word",
       safe +
           "<div style='position:absolute;left:0;top:80px;width:400px;height:100px;background:white;pointer-events:none'>Cancel</div>",
       {{"ref", "e1"}},
       "e1 was covered just before the press (by something drawn over it or a frame); the click was not sent. Read the page again"},
      {"a button made see-through by a filter",
       "<button id=safe style='filter:opacity(0)'" + on_click("Safe") + ">Safe button</button>",
       {{"ref", "e1"}},
       "e1 cannot be seen on the page (hidden, see-through, too small or outside it); read the page again"},
      {"a faint button in a half see-through box",
       "<div style='opacity:0.5'><button id=safe style='opacity:0.1'" + on_click("Safe") +
           ">Safe button</button></div>",
       {{"ref", "e1"}},
       "e1 cannot be seen on the page (hidden, see-through, too small or outside it); read the page again"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path serves a new body for each case; loading it anew also drops handlers and
    // replaced functions left by the case before.
    open("/aim", c.body);
    // A frame of another origin takes clicks once it has loaded.
    const bool framed = c.body.find("<iframe") != std::string::npos;
    // Clicking earlier could pass for the wrong reason, with the frame not yet there to take the
    // click. The record is emptied afterwards so that "loaded;" does not count as a result.
    if (framed) ASSERT_TRUE(got_becomes("loaded;"));
    (void)browser().cdp_evaluate("window.got = ''");
    // Gives the button its ref e1, which most cases click by.
    ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
    // A copy, since the cases are const and the action's name has to be added.
    Json args = c.click;
    args["action"] = "click";
    auto r = browser().act(args);
    // The frame answers a message after whatever click reached it.
    if (framed) {
      (void)browser().cdp_evaluate("frames[0].postMessage('ping', '*')");
      // A click that reached the frame would have posted "frame" before this answer, and messages
      // between the two windows keep their order. Once "pong;" is in, a missing "frame;" therefore
      // means no click, not a late one. The marker is then taken out so the comparison below sees
      // clicks alone.
      ASSERT_TRUE(got_ends_with("pong;"));
      (void)browser().cdp_evaluate("window.got = window.got.replace('pong;', '')");
    }
    // Both mix-ups fail: a refusal where success was expected differs from the empty error, and a
    // click that went through where one was listed fails the other branch.
    if (!r)
      EXPECT_EQ(r.error(), c.error);
    else
      EXPECT_TRUE(c.error.empty()) << "clicked: " << json::dump((*r)["clicked"]);
    // Checked whatever the reply said. "Safe;" exactly also rules out a second click or one that
    // reached another element too.
    EXPECT_EQ(got(), c.error.empty() ? "Safe;" : "");
  }
}

// Three pages where the target can still be reached: its number is given to another button, it
// moves as it is scrolled to, or a faint layer that takes no clicks lies on top.
TEST_F(Aim, TheClickGoesToTheNumberedElementWhereverThePageMovesIt) {
  // The page moves the numbering to another element once the snapshot is taken.
  open("/swap",
       "<button" + on_click("Safe") + ">Safe button</button><button" + on_click("Delete") + ">Delete all</button>");
  ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
  (void)browser().cdp_evaluate(
      "const [a, b] = document.querySelectorAll('button'); a.setAttribute('data-parvisel-ref', 'e2');"
      "b.setAttribute('data-parvisel-ref', 'e1');");
  // The page has swapped the two ref attributes by now. The click must go to the element numbered
  // e1 in the snapshot, so those attributes, which the page can write, cannot be what decides.
  auto r = browser().act(Json{{"action", "click"}, {"ref", "e1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got(), "Safe;");

  // The target moves away once scrolled to and a decoy takes its place.
  open(
      "/moves",
      "<div style='height:3000px'></div><button id=safe" + on_click("Safe") +
          ">Safe button</button>"
          "<button id=decoy style='position:fixed;display:none'" +
          on_click("Decoy") +
          ">Delete all</button>"
          "<div style='height:3000px'></div><script>"
          "addEventListener('scroll', () => { const s = document.getElementById('safe'), d = document.getElementById('decoy');"
          "  if (s.style.transform) return; const r = s.getBoundingClientRect();"
          "  Object.assign(d.style, {display: 'block', left: r.left + 'px', top: r.top + 'px'});"
          "  s.style.transform = 'translateX(400px)'; });</script>");
  ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
  // The button starts below 3000 pixels of space, so aiming scrolls to it. The scroll handler then
  // shifts it 400 pixels right and puts the decoy at its old place, once, as the transform it sets
  // stops later runs. A position measured before that and not read again would hit "Delete all".
  r = browser().act(Json{{"action", "click"}, {"ref", "e1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got(), "Safe;");

  // A pointer-events:none layer over the button lets the click through, as it does for the owner.
  open("/through", "<button" + on_click("Safe") +
                       ">Safe button</button>"
                       "<div style='position:absolute;inset:0;pointer-events:none;background:rgba(0,0,0,.1)'></div>");
  // Found by its words without a snapshot call first. The layer here is a tenth opaque and leaves
  // the button readable, unlike the white one in the refused cases that shows another word.
  r = browser().act(Json{{"action", "click"}, {"text", "safe button"}});
  ASSERT_TRUE(r) << r.error();
  // The reply gives the button's own spelling, not the lower-case words that were asked for.
  EXPECT_EQ((*r)["clicked"], "Safe button");
  EXPECT_EQ(got(), "Safe;");
}

TEST_F(Aim, TypingGoesIntoTheCheckedFieldOrNowhere) {
  // The page moves the keyboard to another field as soon as the agent's text arrives, so that the
  // agent's Enter would submit that one.
  open(
      "/typing",
      "<input id=a name=a><input id=b name=b onkeydown=\"window.got += 'b:' + event.key + ';'\">"
      "<script>document.getElementById('a').addEventListener('input', () => document.getElementById('b').focus());</script>");
  ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
  // The first text to arrive fires the input event, which moves the focus to b. If the Enter were
  // still sent, b's handler would record "b:Enter;".
  auto r = browser().act(Json{{"action", "type"}, {"ref", "e1"}, {"text", "my reply"}, {"submit", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the page moved the keyboard away from e1 as the keys arrived; they were stopped. Read the page again");
  // Just b records keys, so this shows that none reached it; it says nothing of what was left in
  // a.
  EXPECT_EQ(got(), "");

  // A field under a box of the page is not typed into either.
  open("/covered-field",
       "<input id=a name=a><div style='position:absolute;left:0;top:0;width:100%;height:400px'></div>");
  ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
  // Typing has to pass the same covering check as a click and fails with the same words.
  r = browser().act(Json{{"action", "type"}, {"ref", "e1"}, {"text", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "e1 is covered by another element at that point");
  // The check comes before the first key: the field is still empty after the refusal.
  EXPECT_EQ(*browser().cdp_evaluate("document.getElementById('a').value"), "");
}

}  // namespace
}  // namespace parvisel::browser::test
