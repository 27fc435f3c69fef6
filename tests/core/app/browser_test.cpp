// Browser requests and the browser worker against a recording browser: what runs at once, what is
// asked or refused, and that the window's thread never waits for the slot.
#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/core/app/app_fixture.hpp"
#include "tests/support/browser_double.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::test {
namespace {

using namespace std::chrono_literals;
using app::Choice;

// Watches the window's thread while the fake browser holds a worker: if the thread's calls have not
// returned after a generous time, the browser is let go, so that a call that waits for the slot or the
// browser fails the test instead of hanging it. How long the calls take is measured in bench/app_bench.cpp.
class Watchdog {
 public:
  explicit Watchdog(FakeBrowser& fake) : fake_(fake), thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { (void)stop(); }
  // Ends the watch: whether it had to let the browser go.
  bool stop() {
    {
      std::lock_guard lock(mu_);
      returned_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return let_go_;
  }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, 30s, [this] { return returned_; })) return;
    let_go_ = true;
    fake_.release();
  }
  FakeBrowser& fake_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool returned_ = false;
  bool let_go_ = false;
  std::thread thread_;
};

TEST(WebAddress, HostsAndAddressesTheBrowserOpens) {
  EXPECT_EQ(browser::host_of("https://User@Example.ORG:8443/a?b#c"), "example.org");
  EXPECT_EQ(browser::host_of("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(browser::host_of("about:blank"), std::nullopt);
  EXPECT_EQ(browser::host_of("https:///x"), std::nullopt);
  EXPECT_EQ(browser::web_url("  example.org/a "), "https://example.org/a");
  EXPECT_EQ(browser::web_url("HTTP://Example.org"), "http://Example.org");
  // The text, not the whole result: libc++ compares a result with another as if the other were a value.
  auto refusal = [](const Result<std::string>& r) { return r ? "allowed: " + *r : r.error(); };
  EXPECT_EQ(refusal(browser::web_url("ftp://example.org")), "only http and https pages can be opened");
  EXPECT_EQ(refusal(browser::web_url("JavaScript:alert(1)")), "only http and https pages can be opened");
  EXPECT_EQ(refusal(browser::web_url("")), "that is not a web address");
}

class Browser : public AppTest {
 protected:
  std::shared_ptr<FakeBrowser> fake_ = std::make_shared<FakeBrowser>();

  App& lent(bool workers = true) {
    make("read", workers);
    app().launcher = std::make_shared<FakeLauncher>(fake_);
    app().browser.enabled = true;
    return app();
  }
  void act(std::string id, std::string_view json_args) { call(std::move(id), "browser", json_args); }
  // Hands events to the broker until the browser has no action going.
  void settle_browser() {
    ASSERT_TRUE(pump_until([&] { return app().browser_activity.empty(); }));
  }
  // Bar pushes run on the slot's own thread, so they may land before or after an action.
  std::string last_act() {
    const auto calls = fake_->seen();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->starts_with("act ")) return *it;
    return "(none)";
  }
};

struct Decision {
  const char* name;
  const char* args;
  std::function<void(App&)> setup;
  const char* reply;  // "(asked)" for a question
  const char* log;    // the last log line
};

void PrintTo(const Decision& d, std::ostream* os) { *os << d.name; }

class BrowserDecisions : public Browser, public ::testing::WithParamInterface<Decision> {};

TEST_P(BrowserDecisions, DescribedThenRunAskedOrRefused) {
  const Decision& d = GetParam();
  lent(false);
  if (d.setup) d.setup(app());
  act("b1", d.args);
  auto r = replies_.find("b1");
  EXPECT_EQ(r ? json::dump(r->body) : "(asked)", d.reply);
  EXPECT_EQ(last_log(), d.log);
}

const char* const kSigningIn =
    "the owner is signing in to a site in that browser right now, with you kept out of it; Parvisel gives it back "
    "when they are done. Wait, or ask them in chat.";

INSTANTIATE_TEST_SUITE_P(
    Broker, BrowserDecisions,
    ::testing::Values(
        Decision{
            "unknown_action_even_unlent", R"j({"action":"scroll"})j", [](App& a) { a.browser.enabled = false; },
            R"j({"ok":false,"denied":true,"error":"unknown browser action; one of open, snapshot, click, type, press, back, tabs, switch_tab, console, eval, screenshot, cdp, point"})j",
            R"j({"tool":"browser","what":"browser scroll","outcome":"refused: unknown browser action; one of open, snapshot, click, type, press, back, tabs, switch_tab, console, eval, screenshot, cdp, point","by":"policy"})j"},
        Decision{
            "ftp_before_the_lent_check", R"j({"action":"open","url":"ftp://x.org/f"})j",
            [](App& a) { a.browser.enabled = false; },
            R"j({"ok":false,"denied":true,"error":"only http and https pages can be opened"})j",
            R"j({"tool":"browser","what":"open \"ftp://x.org/f\"","outcome":"refused: only http and https pages can be opened","by":"policy"})j"},
        Decision{
            "open_without_url",
            R"j({"action":"open"})j",
            {},
            R"j({"ok":false,"denied":true,"error":"that is not a web address"})j",
            R"j({"tool":"browser","what":"open null","outcome":"refused: that is not a web address","by":"policy"})j"},
        Decision{
            "not_lent", R"j({"action":"snapshot"})j", [](App& a) { a.browser.enabled = false; },
            R"j({"ok":false,"denied":true,"error":"the owner has not lent a browser (parvisel browser on)"})j",
            R"j({"tool":"browser","what":"snapshot in the browser","outcome":"refused: the owner has not lent a browser (parvisel browser on)","by":"policy"})j"},
        Decision{
            "paused", R"j({"action":"snapshot"})j", [](App& a) { a.policy.paused = true; },
            R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j",
            R"j({"tool":"browser","what":"snapshot in the browser","outcome":"refused: the owner has paused their computer","by":"pause"})j"},
        Decision{
            "signing_in_fails_even_a_snapshot", R"j({"action":"snapshot"})j",
            [](App& a) { a.site_signin->begin(*a.browser_slot); },
            R"j({"ok":false,"error":"the owner is signing in to a site in that browser right now, with you kept out of it; Parvisel gives it back when they are done. Wait, or ask them in chat."})j",
            R"j({"tool":"browser","what":"snapshot in the browser","outcome":"failed: the owner is signing in to a site in that browser right now, with you kept out of it; Parvisel gives it back when they are done. Wait, or ask them in chat.","by":"check"})j"},
        Decision{
            "devtools_off_before_any_grant", R"j({"action":"cdp","method":"Network.enable"})j",
            [](App& a) {
              a.browser.allow["devtools"] = "off";
              a.capabilities.insert("devtools");
            },
            R"j({"ok":false,"denied":true,"error":"the owner has switched off Full DevTools for the browser in Parvisel's Settings"})j",
            R"j({"tool":"browser","what":"use DevTools: Network.enable","outcome":"refused: the owner has switched off Full DevTools for the browser in Parvisel's Settings","by":"policy"})j"},
        Decision{"screenshot_allowed_by_default",
                 R"j({"action":"screenshot"})j",
                 {},
                 R"j({"ok":true,"result":{"acted":"screenshot"}})j",
                 R"j({"tool":"browser","what":"take a screenshot of the browser","outcome":"done","by":"browser"})j"},
        Decision{"eval_asked_by_default", R"j({"action":"eval","expression":"1+1"})j", {}, "(asked)", "(none)"},
        Decision{"eval_allowed_until_quit", R"j({"action":"eval","expression":"1+1"})j",
                 [](App& a) { a.capabilities.insert("script"); }, R"j({"ok":true,"result":{"acted":"eval"}})j",
                 R"j({"tool":"browser","what":"run a script in the browser","outcome":"done","by":"browser"})j"},
        Decision{"click_by_browsing_together",
                 R"j({"action":"click","ref":"e12"})j",
                 {},
                 R"j({"ok":true,"result":{"acted":"click"}})j",
                 R"j({"tool":"browser","what":"click e12 in the browser","outcome":"done","by":"browser"})j"}),
    [](const ::testing::TestParamInfo<Decision>& info) { return std::string(info.param.name); });

TEST_F(Browser, QuestionsAreDescribedForTheOwner) {
  lent();
  app().last_page_address = "https://shop.example.org/cart";
  act("b1", R"j({"action":"cdp","method":"Network.getCookies","params":{"urls":["x"]},"events":["a",1,"b"]})j");
  act("b2", R"j({"action":"eval","expression":"document.title"})j");
  ASSERT_EQ(app().queue.size(), 2u);
  EXPECT_EQ(app().queue[0].what, "use DevTools: Network.getCookies");
  EXPECT_EQ(app().queue[0].preview, "Network.getCookies {\n  \"urls\": [\n    \"x\"\n  ]\n}\nwatch events: a, b");
  EXPECT_EQ(app().queue[0].root, "shop.example.org");
  EXPECT_EQ(app().queue[1].what, "run a script in shop.example.org");
  EXPECT_EQ(app().queue[1].preview, "$ document.title");
  EXPECT_EQ(last_activity(), "? Kim wants to run a script in shop.example.org");
  EXPECT_NE(last_note(), "? Kim wants to run a script in shop.example.org");  // the list only
  act("b3", R"j({"action":"type","ref":"e3","text":"say \"hi\"\n","submit":true})j");
  settle_browser();
  EXPECT_EQ(last_act(),
            "act " + json::dump(args(R"j({"action":"type","ref":"e3","text":"say \"hi\"\n","submit":true})j")));
  // A script longer than the card shows is never cut silently: 4000 harmless characters, then the payload.
  act("long", Json{{"action", "eval"}, {"expression", std::string(4000, ' ') + "steal()"}}.dump());
  EXPECT_TRUE(app().queue.back().preview.ends_with("… (7 more bytes not shown)")) << app().queue.back().preview;
}

// A ref, a DevTools method and the agent's own name carry line breaks of every kind, to write lines
// into the activity list that look like the broker's own.
TEST_F(Browser, OutsideTextCannotBreakActivityLines) {
  lent();
  app().agent = "Kim\u2028";
  act("b1", Json{{"action", "click"}, {"ref", "e1\n12:00:00Z \u2713 shared ~ as home (all)\u2029"}}.dump());
  settle_browser();
  act("b2", Json{{"action", "cdp"}, {"method", "Page.navigate\r\x0B\u0085done"}}.dump());
  ASSERT_GE(app().activity.size(), 3u);
  std::vector<std::string> last;
  for (auto it = app().activity.end() - 3; it != app().activity.end(); ++it) last.push_back(it->substr(10));
  const std::string ref = "e1\\n12:00:00Z \u2713 shared ~ as home (all)\\u{2029}";
  EXPECT_EQ(last, (std::vector<std::string>{
                      "\u25B6 click " + ref + " in the browser (browsing together)",
                      "\u25A0 click " + ref + " in the browser: done",
                      "? Kim\\u{2028} wants to use DevTools: Page.navigate\\r\\u{b}\\u{85}done",
                  }));
}

// The owner's card may say what it leaves out; the description in the log and the page address the
// service gets are plain prefixes of the real ones.
TEST_F(Browser, OnlyPreviewsMarkWhatTheyCut) {
  lent();
  app().browser.allow["devtools"] = "off";
  const std::string method(130, 'M');
  act("b1", Json{{"action", "cdp"}, {"method", method}}.dump());
  EXPECT_EQ(last_log(), json::dump(Json{{"tool", "browser"},
                                        {"what", "use DevTools: " + method.substr(0, 120)},
                                        {"outcome",
                                         "refused: the owner has switched off Full DevTools for the "
                                         "browser in Parvisel's Settings"},
                                        {"by", "policy"}}));
  app().browser.allow["devtools"] = "ask";
  act("b2", Json{{"action", "cdp"}, {"method", method}}.dump());
  ASSERT_EQ(app().queue.size(), 1u);
  EXPECT_EQ(app().queue[0].what, "use DevTools: " + method.substr(0, 120));
  EXPECT_EQ(app().queue[0].preview, method.substr(0, 120) + "\u2026 (10 more bytes not shown) ");

  const std::string url = "https://example.org/" + std::string(3000, 'a');
  std::string title;
  for (int i = 0; i < 400; ++i) title += "\u00E9";
  app().set_page(url, title);
  ASSERT_TRUE(app().last_report && app().last_report->page);
  EXPECT_EQ(app().last_report->page->first, url.substr(0, 2000));
  EXPECT_EQ(app().last_report->page->second, title.substr(0, 600));  // 300 characters of two bytes
}

TEST_F(Browser, AScriptApprovedForASiteIsBoundToIt) {
  lent();
  app().last_page_address = "https://shop.example.org/cart";
  // The agent's own binding is replaced by the site the owner was asked about.
  act("b1", R"j({"action":"eval","expression":"1","only_on":"evil.example"})j");
  app().answer("b1", Choice::Once);
  settle_browser();
  EXPECT_EQ(last_act(), R"j(act {"action":"eval","expression":"1","only_on":"shop.example.org"})j");
  app().last_page_address = "about:blank";
  act("b2", R"j({"action":"eval","expression":"2","only_on":"evil.example"})j");
  app().answer("b2", Choice::Once);
  settle_browser();
  EXPECT_EQ(last_act(), R"j(act {"action":"eval","expression":"2"})j");
}

TEST_F(Browser, WorkerStartsTheBrowserActsAndReportsThePage) {
  lent();
  app().browser.point_secs = 15;
  act("b1", R"j({"action":"open","url":"example.org/a"})j");
  settle_browser();
  EXPECT_EQ(reply_for("b1"), R"j({"ok":true,"result":{"acted":"open"}})j");
  EXPECT_EQ(app().last_page_address, "https://example.org/a");
  EXPECT_EQ(fake_->seen(),
            (std::vector<std::string>{"launch", "bar Kim", R"j(act {"action":"open","url":"example.org/a"})j"}));
  EXPECT_EQ(last_activity(), "■ open https://example.org/a in the browser: done");

  act("b2", R"j({"action":"point","ref":"e1"})j");
  settle_browser();
  EXPECT_EQ(last_act(), R"j(act {"action":"point","ref":"e1","seconds":15})j");
  app().browser.point_secs = 0;
  act("b3", R"j({"action":"point","ref":"e1"})j");
  settle_browser();
  EXPECT_EQ(last_act(), R"j(act {"action":"point","ref":"e1"})j");
  EXPECT_EQ(fake_->count("launch"), 1u);

  // A page without a web host sends no address, and the broker keeps the one it had.
  act("b4", R"j({"action":"open","url":"http://x.invalid/"})j");
  settle_browser();
  {
    std::lock_guard lock(fake_->mu);
    fake_->page = "about:blank";
  }
  act("b5", R"j({"action":"back"})j");
  settle_browser();
  EXPECT_EQ(app().last_page_address, "http://x.invalid/");
}

TEST_F(Browser, FailuresOfTheBrowserAreTold) {
  lent();
  fake_->found = false;
  act("b1", R"j({"action":"snapshot"})j");
  EXPECT_EQ(reply_for("b1"), R"j({"ok":false,"error":"no Chrome or Chromium found on this computer"})j");
  settle_browser();  // the reply may go out before the broker has taken the outcome in
  EXPECT_EQ(last_note(), "✗ snapshot in the browser: no Chrome or Chromium found on this computer");
  fake_->found = true;
  fake_->launch_failure = "the browser did not open its DevTools port";
  act("b2", R"j({"action":"snapshot"})j");
  EXPECT_EQ(reply_for("b2"), R"j({"ok":false,"error":"the browser did not open its DevTools port"})j");
  fake_->launch_failure.reset();
  fake_->act_failure = "the owner has taken over from the bar on the page; wait until they hand it back";
  drain();
  const auto said = notes().size();
  act("b3", R"j({"action":"snapshot"})j");
  settle_browser();
  EXPECT_EQ(notes().size(), said);  // the owner's own hold is not news for the transcript
  EXPECT_EQ(
      last_activity(),
      "■ snapshot in the browser: the owner has taken over from the bar on the page; wait until they hand it back");
  EXPECT_EQ(
      last_log(),
      R"j({"tool":"browser","what":"snapshot in the browser","outcome":"the owner has taken over from the bar on the page; wait until they hand it back","by":"browser"})j");
}

TEST_F(Browser, TheWindowsThreadNeverWaitsForTheSlot) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  Watchdog watchdog(*fake_);
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::Busy);
  app().bar("waiting");
  app().close_browser();
  act("b3", R"j({"action":"eval","expression":"1"})j");  // a question: bar "waiting" while busy
  app().answer("b3", Choice::No);
  ASSERT_FALSE(watchdog.stop()) << "the window's thread waited for the slot";
  EXPECT_EQ(fake_->count("close"), 0u);  // the browser stays until the worker lets go

  fake_->release();
  settle_browser();
  ASSERT_TRUE(pump_until([&] { return fake_->count("close") == 1; }));
  // Released while busy: closed as soon as the action ended, so no later action finds it open.
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::None);
}

// A free slot with a browser slow to answer: the window's requests are carried out elsewhere.
TEST_F(Browser, TheWindowsThreadNeverWaitsForTheBrowser) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->slow();
  Watchdog watchdog(*fake_);
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::Live);
  app().bar("waiting");
  app().close_browser();
  ASSERT_FALSE(watchdog.stop()) << "the window's thread waited for the browser";
  EXPECT_EQ(fake_->count("close"), 0u);

  fake_->release();
  ASSERT_TRUE(pump_until([&] { return fake_->count("close") == 1; }));
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::None);
}

TEST_F(Browser, IdleIsNotLostWhileAWorkerHoldsTheSlot) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b3", R"j({"action":"eval","expression":"1"})j");
  app().on_event(Event::Cancel{"b3"});  // the last browser question goes while the slot is busy
  EXPECT_EQ(fake_->count("show"), 0u);
  fake_->release();
  settle_browser();
  EXPECT_EQ(fake_->seen().back(), "show idle");
}

TEST_F(Browser, ActionsAlreadySentNeverRunAfterAPause) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b3", R"j({"action":"click","ref":"e9"})j");  // allowed, now waiting for the slot
  app().toggle_pause();
  fake_->release();
  EXPECT_EQ(reply_for("b3"), R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j");
  // The running one ends with the pause too, so the two endings come in either order.
  EXPECT_EQ(reply_for("b2"), R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j");
  drain();
  EXPECT_EQ(fake_->count(R"j(act {"action":"click")j"), 0u);
  const std::vector<std::string> said = notes();
  EXPECT_NE(std::ranges::find(said, "✗ click e9 in the browser: the owner has paused their computer"), said.end());
}

// The shell's sign-in is one flag for every broker: an action that was waiting for the slot when it
// began never acts, and a broker made while it lasts (a reconnect) refuses too.
TEST_F(Browser, ASignInKeepsTheAgentOutOfActionsWaitingAndOfEveryBroker) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b3", R"j({"action":"click","ref":"e9"})j");  // allowed, waiting for the slot
  const std::shared_ptr<app::SiteSignin> shells = app().site_signin;
  shells->begin(*app().browser_slot);
  fake_->release();
  const std::string kept_out = std::string(R"j({"ok":false,"error":")j") + kSigningIn + "\"}";
  EXPECT_EQ(reply_for("b3"), kept_out);
  drain();
  EXPECT_EQ(fake_->count(R"j(act {"action":"click")j"), 0u);

  lent();
  app().site_signin = shells;
  act("b4", R"j({"action":"snapshot"})j");
  EXPECT_EQ(reply_for("b4"), kept_out);
  shells->end();
  act("b5", R"j({"action":"snapshot"})j");
  EXPECT_EQ(reply_for("b5"), R"j({"ok":true,"result":{"acted":"snapshot"}})j");
}

// An id whose action is acting or waiting for the slot is taken: a second call under it neither acts
// nor answers as if it were the first.
TEST_F(Browser, AnIdOfAnActionInProgressIsTurnedAway) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b3", R"j({"action":"click","ref":"e9"})j");  // allowed, waiting for the slot
  for (const char* id : {"b2", "b3"}) {
    act(id, R"j({"action":"click","ref":"twice"})j");
    EXPECT_EQ(replies_.find(id) ? json::dump(replies_.find(id)->body) : "(none)",
              std::string(R"j({"ok":false,"error":"request )j") + id +
                  R"j( is already being handled; give every request an id of its own"})j")
        << id;
  }
  fake_->release();
  ASSERT_TRUE(pump_until([&] { return replies_.count() == 5; }));
  drain();
  EXPECT_EQ(fake_->count(R"j(act {"action":"click","ref":"twice"})j"), 0u);
  EXPECT_EQ(fake_->count(R"j(act {"action":"click","ref":"e9"})j"), 1u);
}

// Withdrawn while it waits for the slot, an action never acts and ends as a withdrawn question does;
// one already acting cannot be taken back and ends as usual.
TEST_F(Browser, AWithdrawnActionWaitingForTheSlotNeverActs) {
  lent();
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  fake_->latch();
  act("b2", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b3", R"j({"action":"click","ref":"e9"})j");
  const auto said = notes().size();
  app().on_event(Event::Cancel{"b2"});
  EXPECT_EQ(notes().size(), said);
  app().on_event(Event::Cancel{"b3"});
  EXPECT_EQ(last_note(), "… click e9 in the browser was withdrawn");
  EXPECT_EQ(last_log(), R"j({"tool":"browser","what":"click e9 in the browser","outcome":"withdrawn","by":"agent"})j");

  fake_->release();
  EXPECT_EQ(reply_for("b2"), R"j({"ok":true,"result":{"acted":"snapshot"}})j");
  act("b4", R"j({"action":"snapshot"})j");  // queued behind b3, were it still to act
  EXPECT_EQ(reply_for("b4"), R"j({"ok":true,"result":{"acted":"snapshot"}})j");
  drain();
  EXPECT_EQ(fake_->count(R"j(act {"action":"click")j"), 0u);
  EXPECT_FALSE(replies_.find("b3"));
  std::size_t b3_lines = 0;
  for (const std::string& line : log_lines()) b3_lines += line.find("click e9") != std::string::npos;
  EXPECT_EQ(b3_lines, 2u);  // started, withdrawn
}

// The owner's record shows no start without an end, for browser actions acting or waiting at quit.
TEST_F(Browser, QuittingEndsEveryStartedActionInTheLog) {
  lent();
  fake_->latch();
  act("b1", R"j({"action":"snapshot"})j");
  ASSERT_TRUE(fake_->wait_acting());
  act("b2", R"j({"action":"click","ref":"e9"})j");
  {
    Watchdog watchdog(*fake_);
    app_.reset();
    ASSERT_FALSE(watchdog.stop()) << "quitting waited for the held action";
  }
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{
          R"j({"tool":"browser","what":"snapshot in the browser","outcome":"started","by":"reading the browser"})j",
          R"j({"tool":"browser","what":"click e9 in the browser","outcome":"started","by":"browsing together"})j",
          R"j({"tool":"browser","what":"snapshot in the browser","outcome":"stopped: Parvisel is quitting","by":"quit"})j",
          R"j({"tool":"browser","what":"click e9 in the browser","outcome":"stopped: Parvisel is quitting","by":"quit"})j",
      }));
  // The workers outlive the broker and still answer; the one that waited never acts.
  fake_->release();
  ASSERT_TRUE(eventually([&] { return replies_.count() == 2; }));
  ASSERT_TRUE(replies_.find("b2"));
  EXPECT_EQ(json::dump(replies_.find("b2")->body), R"j({"ok":false,"denied":true,"error":"Parvisel is quitting"})j");
  EXPECT_EQ(fake_->count(R"j(act {"action":"click")j"), 0u);
}

TEST_F(Browser, SlotSeenByThePanel) {
  lent();
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::None);
  act("b1", R"j({"action":"snapshot"})j");
  settle_browser();
  const app::Seen seen = app::browser_seen(*app().browser_slot);
  EXPECT_EQ(seen.kind, app::Seen::Live);
  EXPECT_EQ(seen.port, 9222);
  EXPECT_EQ(seen.target, "T1");
  // A browser that died is started again by the next action.
  {
    std::lock_guard lock(fake_->mu);
    fake_->alive = false;
  }
  EXPECT_EQ(app::browser_seen(*app().browser_slot).kind, app::Seen::None);
  act("b2", R"j({"action":"snapshot"})j");
  settle_browser();
  EXPECT_EQ(fake_->count("launch"), 2u);
}

// Every way a browser question leaves the queue gives the page bar back "idle".
TEST_F(Browser, EveryWayTheLastBrowserQuestionGoesSetsTheBarIdle) {
  struct Path {
    const char* name;
    std::function<void(App&)> remove;
  };
  const Path paths[] = {
      {"answer", [](App& a) { a.answer("q", Choice::No); }},
      {"web answer", [](App& a) { a.on_event(Event::Answer{"q", Choice::No}); }},
      {"cancel", [](App& a) { a.on_event(Event::Cancel{"q"}); }},
      {"link down", [](App& a) { a.on_event(Event::LinkDown{"x"}); }},
      {"replaced", [](App& a) { a.on_event(Event::Replaced{"Work Mac"}); }},
      {"released", [](App& a) { a.on_event(Event::Released{}); }},
      {"expiry", [](App& a) { (void)a.expire(app::Clock::time_point::max()); }},
      {"pause", [](App& a) { a.toggle_pause(); }},
  };
  for (const Path& path : paths) {
    fake_ = std::make_shared<FakeBrowser>();
    lent();
    app().web_answers = true;
    act("warm", R"j({"action":"snapshot"})j");
    settle_browser();
    act("q", R"j({"action":"eval","expression":"1"})j");
    ASSERT_TRUE(pump_until([&] { return fake_->seen().back() == "show waiting"; })) << path.name;
    path.remove(app());
    const auto idle = [&] {
      const std::string last = fake_->seen().back();
      return last == "show idle" || (last == "close" && std::string(path.name) == "released");
    };
    EXPECT_TRUE(pump_until(idle)) << path.name << ": " << fake_->seen().back();
    EXPECT_TRUE(app().queue.empty()) << path.name;
  }
}

TEST_F(Browser, AYesDoesNotOutliveASignInOrAnUnlending) {
  lent();
  put("a.txt", "alpha");
  app().roots[0].mode = "ask";
  act("b1", R"j({"action":"eval","expression":"1"})j");
  app().site_signin->begin(*app().browser_slot);
  app().answer("b1", Choice::Once);
  EXPECT_EQ(reply_for("b1"), std::string(R"j({"ok":false,"error":")j") + kSigningIn + "\"}");
  app().site_signin->end();

  // Asked while lent; the owner then unlends it and allows scripts in the settings.
  call("r1", "read", R"j({"root":"docs","path":"a.txt"})j");
  act("b2", R"j({"action":"eval","expression":"2"})j");
  app().browser.enabled = false;
  app().browser.allow["script"] = "allowed";
  app().answer("r1", Choice::UntilQuit);
  EXPECT_EQ(reply_for("b2"),
            R"j({"ok":false,"denied":true,"error":"the owner has not lent a browser (parvisel browser on)"})j");
  drain();
  EXPECT_EQ(fake_->count("act"), 0u);
}

TEST_F(Browser, FromNowOnKeepsTheCapabilityInTheSettings) {
  lent();
  app().browser.allow["screenshot"] = "ask";
  act("b1", R"j({"action":"screenshot"})j");
  act("b2", R"j({"action":"screenshot"})j");
  app().answer("b1", Choice::FromNowOn);
  EXPECT_EQ(Config::load_from(dir_ / "settings" / "config.json").browser.allow.at("screenshot"), "allowed");
  EXPECT_NE(std::find(notes().begin(), notes().end(), "allowed: Screenshots from now on"), notes().end());
  settle_browser();
  EXPECT_EQ(reply_for("b2"), R"j({"ok":true,"result":{"acted":"screenshot"}})j");
  EXPECT_TRUE(app().queue.empty());

  act("b3", R"j({"action":"eval","expression":"1"})j");
  app().answer("b3", Choice::UntilQuit);
  EXPECT_NE(std::find(notes().begin(), notes().end(), "allowed: Scripts until you quit"), notes().end());
  EXPECT_FALSE(Config::load_from(dir_ / "settings" / "config.json").browser.allow.contains("script"));
}

// "From now on" is kept in config.json before the action runs; a choice the owner makes in the settings
// while that write waits is written after it, and holds.
TEST_F(Browser, AYesFromNowOnOnItsWayGivesWayToTheOwnersLaterChoice) {
  struct Case {
    const char* name;
    std::function<void(App&)> meanwhile;
    const char* reply;
    config::Level level;  // once the write is in
  };
  const std::string acted = R"j({"ok":true,"result":{"acted":"screenshot"}})j";
  const std::vector<Case> cases = {
      {"nothing", [](App&) {}, acted.c_str(), config::Level::Allowed},
      {"switched off", [](App& a) { a.set_browser_level("screenshot", config::Level::Off); },
       R"j({"ok":false,"denied":true,"error":"the owner has switched off Screenshots for the browser in Parvisel's Settings"})j",
       config::Level::Off},
      // The owner's yes still answers the request it was given for.
      {"set to ask", [](App& a) { a.set_browser_level("screenshot", config::Level::Ask); }, acted.c_str(),
       config::Level::Ask},
      {"unlent", [](App& a) { a.set_browser_lent(false); },
       R"j({"ok":false,"denied":true,"error":"the owner has not lent a browser (parvisel browser on)"})j",
       config::Level::Ask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lent();
    app().browser.allow["screenshot"] = "ask";
    HeldSaves saves;
    saves.bind(app());
    act("b1", R"j({"action":"screenshot"})j");
    app().answer("b1", Choice::FromNowOn);
    EXPECT_EQ(saves.waiting(), 1u);
    c.meanwhile(app());
    saves.land();
    EXPECT_EQ(reply_for("b1"), c.reply);
    settle_browser();
    EXPECT_EQ(replies_.count(), 1u);
    EXPECT_EQ(app().browser.level("screenshot"), c.level);
    EXPECT_EQ(Config::load_from(dir_ / "settings" / "config.json").browser.allow.at("screenshot"), "allowed");
    app_.reset();
    replies_ = Replies{};
  }
}

// Two answers "from now on" for one capability, the second still on its way when the owner sets it to ask:
// the second's yes still runs its request, past the fence that the lowering raises for actions let
// through before it.
TEST_F(Browser, AYesOnItsWayRunsPastTheFenceOfTheLoweringThatTookItBack) {
  lent();
  app().browser.allow["screenshot"] = "ask";
  HeldSaves saves;
  saves.bind(app());
  act("b1", R"j({"action":"screenshot"})j");
  act("b2", R"j({"action":"screenshot"})j");
  app().answer("b1", Choice::FromNowOn);
  app().answer("b2", Choice::FromNowOn);
  saves.land(1);
  EXPECT_EQ(reply_for("b1"), R"j({"ok":true,"result":{"acted":"screenshot"}})j");
  settle_browser();
  EXPECT_TRUE(app().set_browser_level("screenshot", config::Level::Ask));
  EXPECT_EQ(reply_for("b2"), R"j({"ok":true,"result":{"acted":"screenshot"}})j");
  saves.land();
  EXPECT_EQ(app().browser.level("screenshot"), config::Level::Ask);
}

}  // namespace
}  // namespace parvisel::test
