// The two DevTools websockets: the browser socket that puts the bar into every tab, and the page
// socket of the current tab that carries every command whose answer matters.
#include <map>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto kBrowserRead = 10ms;
constexpr auto kPageRead = 250ms;
constexpr auto kConnectSettle = 400ms;
constexpr auto kPumpBudget = 30ms;
constexpr auto kDrainRead = 1ms;
// Before each action only what has already arrived is taken: an idle socket costs next to nothing there.
constexpr auto kArrivedOnly = 1us;
constexpr auto kPageDrain = 10ms;
// How often a wait on the page also reads the browser socket, where the owner's presses arrive.
constexpr auto kHearOwnerEvery = 50ms;
// DevTools answers carry page pictures; a larger message than this is refused and loses the socket.
constexpr std::size_t kMaxMessage = std::size_t{128} << 20;
// Messages are read in pieces of at most this size, so each read is short whatever a page sends.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// Commands sent at once without waiting for their answers, so the browser never has many to answer.
constexpr std::size_t kInFlight = 32;
constexpr std::size_t kConsoleKept = 200;
constexpr std::size_t kConsoleText = 2000;
// How long a read of the tab's address waits out a navigation that is swapping the tab's document.
constexpr auto kSwapWait = 3s;
constexpr auto kSwapRetry = 50ms;

ws::Options socket_options() { return {.connect_timeout = 5000ms, .max_message = kMaxMessage, .piece = kPiece}; }

// A main frame that shows the web: a web page, the blank page, or the browser's error page for a web
// address that did not load.
bool shows_web(const Json& frame) {
  const std::string url = json::text_at(frame, "url");
  if (web_or_blank(url)) return true;
  return url.starts_with("chrome-error://") && web_or_blank(json::text_at(frame, "unreachableUrl"));
}

// The events the browser socket acts on; the rest (a page's console above all) are dropped unread.
bool browser_socket_handles(std::string_view method) {
  return method == "Target.attachedToTarget" || method == "Target.detachedFromTarget" ||
         method == "Browser.downloadProgress" || method.starts_with("Runtime.executionContext") ||
         method == "Runtime.bindingCalled" || method == "Page.frameNavigated" || method == "Page.loadEventFired" ||
         method == "Page.domContentEventFired" || method == "Fetch.requestPaused";
}

// The page's log lines, which the browser keeps and hands again to whoever switches the log on: when
// the page logged it, as the browser stamped it, when the stamp came.
bool logged_line(std::string_view method) {
  return method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown" || method == "Log.entryAdded";
}
std::optional<double> logged_at(std::string_view method, const Json& params) {
  const Json& at = method == "Log.entryAdded" ? json::at_or_null(json::at_or_null(params, "entry"), "timestamp")
                                              : json::at_or_null(params, "timestamp");
  if (!at.is_number()) return std::nullopt;
  return at.get<double>();
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the browser answers a page command while a navigation swaps the tab's document: the tab answers
// again once the new document is in.
bool swapping_document(std::string_view error) { return error == "Not attached to an active page"; }

std::string console_text(const Json& args) {
  if (!args.is_array()) return "";
  std::string out;
  bool first = true;
  for (const Json& a : args) {
    if (!first) out += ' ';
    first = false;
    if (auto v = json::string_at(a, "value"))
      out += *v;
    else if (auto d = json::string_at(a, "description"))
      out += *d;
    else
      out += json::dump(json::at_or_null(a, "value"));
  }
  return out;
}

}  // namespace

// ---- browser socket ----

void Browser::cdp_connect() {
  auto version = devtools_get(port_, "/json/version");
  if (!version) return;
  auto address = checked_devtools_address(json::at_or_null(*version, "webSocketDebuggerUrl"), port_);
  if (!address) return;
  auto socket = ws::Socket::connect(*address, socket_options());
  if (!socket) return;
  socket->set_read_timeout(kBrowserRead);
  browser_socket_ = std::move(*socket);
  browser_in_ = Incoming(&browser_socket_handles);
  cdp_send(std::nullopt, "Target.setAutoAttach",
           Json{{"autoAttach", true},
                {"waitForDebuggerOnStart", false},
                {"flatten", true},
                {"filter", Json::array({Json{{"type", "page"}, {"exclude", false}}})}});
  // The DevTools endpoint answers plain requests on 127.0.0.1 (it closes or shows any tab), and pages
  // reach 127.0.0.1 too: every request to its port fails, whatever name the host goes by.
  cdp_send(std::nullopt, "Fetch.enable",
           Json{{"patterns", Json::array({Json{{"urlPattern", "*://*:" + std::to_string(port_) + "/*"}}})}});
  if (!profile_.empty()) {
    const std::filesystem::path downloads = profile_ / kDownloads;
    std::error_code ec;
    std::filesystem::create_directories(downloads, ec);
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_all, ec);
    downloads_.emplace(downloads, limits_.download_bytes);
    cdp_send(std::nullopt, "Browser.setDownloadBehavior",
             Json{{"behavior", "allowAndName"}, {"downloadPath", downloads.string()}, {"eventsEnabled", true}});
  }
  const auto until = Clock::now() + kConnectSettle;
  while (browser_socket_ && Clock::now() < until) cdp_pump();
}

void Browser::cdp_send(const std::optional<std::string>& session, std::string_view method, Json params) {
  const std::uint64_t id = ++browser_ids_;
  Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (session) command["sessionId"] = *session;
  if (!browser_socket_) return;
  if (!browser_socket_->send_text(json::dump(command))) drop_browser_socket();
}

void Browser::drop_browser_socket() {
  browser_socket_.reset();
  browser_in_.clear();
  sessions_.clear();
}

void Browser::hear_owner(std::chrono::microseconds wait) {
  if (!browser_socket_) return;
  browser_socket_->set_read_timeout(wait);
  cdp_pump();
  if (browser_socket_) browser_socket_->set_read_timeout(kBrowserRead);
}

bool Browser::cdp_pump() {
  // A budget of its own: a page that logs without pause must not keep the reader here.
  const auto until = Clock::now() + kPumpBudget;
  while (browser_socket_ && Clock::now() < until) {
    auto frame = browser_socket_->read();
    if (!frame || frame->kind == ws::Frame::Kind::Close) {
      drop_browser_socket();
      return false;
    }
    if (frame->kind == ws::Frame::Kind::Timeout) return true;
    if (auto message = browser_in_.take(*frame)) on_browser_message(message->value);
  }
  return false;
}

Status Browser::owner_first() {
  if (Clock::now() - owner_read_ >= kHearOwnerEvery) {
    owner_read_ = Clock::now();
    hear_owner(kDrainRead);
  }
  // The owner took the browser while the agent's action waited on the page: the action ends here.
  if (acting_ && held_) return fail(hold_text());
  // So too when they paused, quit or stopped the lending in the application.
  if (acting_ && overtaken_ != nullptr && *overtaken_)
    if (auto why = (*overtaken_)()) return fail(*why);
  return {};
}

Clock::time_point Browser::wait_until(std::chrono::milliseconds wait) const {
  const Clock::time_point own = Clock::now() + wait;
  return action_until_ ? std::min(own, *action_until_) : own;
}

Browser::Session* Browser::session_named(std::string_view id) {
  for (Session& s : sessions_)
    if (s.id == id) return &s;
  return nullptr;
}

void Browser::on_browser_message(const Json& message) {
  const std::string method = json::text_at(message, "method");
  const Json& params = json::at_or_null(message, "params");
  const std::optional<std::string> session = json::string_at(message, "sessionId");

  if (method == "Target.attachedToTarget") {
    const std::string id = json::text_at(params, "sessionId");
    const Json& info = json::at_or_null(params, "targetInfo");
    if (id.empty() || json::text_at(info, "type") != "page" || session_named(id) != nullptr) return;
    const std::string target = json::text_at(info, "targetId");
    sessions_.push_back({id, target, {}});
    cdp_send(id, "Page.enable", Json::object());
    cdp_send(id, "Page.addScriptToEvaluateOnNewDocument", Json{{"source", scripts::kBar}, {"worldName", kBarWorld}});
    bind_bar(id, target);
    cdp_send(id, "Runtime.runIfWaitingForDebugger", Json::object());
    return;
  }
  if (method == "Browser.downloadProgress") {
    if (!downloads_) return;
    if (auto cancel = downloads_->on_progress(params))
      cdp_send(std::nullopt, "Browser.cancelDownload", Json{{"guid", *cancel}});
    return;
  }
  if (method == "Fetch.requestPaused" && !session) {
    cdp_send(std::nullopt, "Fetch.failRequest",
             Json{{"requestId", json::text_at(params, "requestId")}, {"errorReason", "AccessDenied"}});
    return;
  }
  if (method == "Target.detachedFromTarget") {
    const std::string id = json::text_at(params, "sessionId");
    std::erase_if(sessions_, [&](const Session& s) { return s.id == id; });
    return;
  }
  if (!session) return;
  Session* s = session_named(*session);
  if (s == nullptr) return;
  if (method == "Page.frameNavigated") {
    // A new document in the tab: its bar's world gets the binding.
    if (json::at_or_null(json::at_or_null(params, "frame"), "parentId").is_null()) {
      s->bar_contexts.clear();
      bind_bar(*session, std::string(s->target));
    }
    return;
  }
  if (method.starts_with("Runtime.executionContext")) {
    const bool fresh = method == "Runtime.executionContextCreated";
    const size_t before = s->bar_contexts.size();
    // Only the main frame's world: a frame inside the page draws no bar of its own.
    if (!fresh ||
        json::text_at(json::at_or_null(json::at_or_null(params, "context"), "auxData"), "frameId") == s->target)
      track_context(s->bar_contexts, method, params);
    if (fresh && s->bar_contexts.size() > before) {
      const Json& id = json::at_or_null(json::at_or_null(params, "context"), "id");
      cdp_send(session, "Runtime.evaluate", Json{{"expression", scripts::kBar}, {"contextId", id}});
      cdp_send(session, "Runtime.evaluate", Json{{"expression", bar_push_expression()}, {"contextId", id}});
    }
    return;
  }
  if (method == "Runtime.bindingCalled") {
    const auto context = json::as_i64(json::at_or_null(params, "executionContextId"));
    // A page's own script may call a binding of the same name in its own world; only the bar's counts.
    if (!context || !s->bar_contexts.contains(*context)) return;
    on_binding(params, s);
    if (redraw_pending_) refresh_bar();
    return;
  }
  if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    for (std::int64_t c : s->bar_contexts)
      cdp_send(session, "Runtime.evaluate", Json{{"expression", bar_push_expression()}, {"contextId", c}});
  }
}

void Browser::bind_bar(const std::string& session, const std::string& target) {
  // The runtime is on only for this moment: a session with it on gets every console line of the page,
  // and would have a flooding page's lines ahead of the owner's presses. A binding stays in the world
  // it went into, and the contexts met meanwhile are all the bar needs.
  cdp_send(session, "Runtime.enable", Json::object());
  cdp_send(session, "Runtime.addBinding", Json{{"name", kBarBinding}, {"executionContextName", kBarWorld}});
  cdp_send(session, "Page.createIsolatedWorld", Json{{"frameId", target}, {"worldName", kBarWorld}});
  cdp_send(session, "Runtime.disable", Json::object());
}

void Browser::track_context(std::set<std::int64_t>& contexts, std::string_view method, const Json& params) {
  if (method == "Runtime.executionContextCreated") {
    const Json& context = json::at_or_null(params, "context");
    if (json::text_at(context, "name") != kBarWorld) return;
    if (auto id = json::as_i64(json::at_or_null(context, "id"))) contexts.insert(*id);
  } else if (method == "Runtime.executionContextDestroyed") {
    if (auto id = json::as_i64(json::at_or_null(params, "executionContextId"))) contexts.erase(*id);
  } else if (method == "Runtime.executionContextsCleared") {
    contexts.clear();
  }
}

// ---- page socket ----

Status Browser::attach_page(const Json& target) { return attach_page(target, limits_.attach_answers); }

Status Browser::attach_page(const Json& target, std::chrono::milliseconds answers) {
  auto address = PARVISEL_TRY(checked_devtools_address(json::at_or_null(target, "webSocketDebuggerUrl"), port_));
  auto socket = PARVISEL_TRY(ws::Socket::connect(address, socket_options()));
  socket.set_read_timeout(kPageRead);
  page_socket_ = std::move(socket);
  page_in_ = Incoming();
  page_bar_contexts_.clear();
  main_loading_ = false;
  guard_reload_.reset();
  target_ = json::text_at(target, "id");
  page_url_ = json::text_at(target, "url");
  off_web_ = !web_or_blank(page_url_);
  cdp_gate_.reset(target_);
  node_ids_anew();
  hold_tail_.reset();
  // What the tab logged before this attachment (the owner may have typed there) is handed again as the
  // runtime is switched on; it is not the agent's.
  agents_from_now();
  PARVISEL_TRY(cdp_call("Page.enable", Json::object(), answers));
  replaying_ = true;
  auto runtime = cdp_call("Runtime.enable", Json::object(), answers);
  replaying_ = false;
  if (!runtime) return fail(runtime.error());
  if (!browser_socket_) {
    // Results ignored: a page that refuses the bar is still driven.
    (void)cdp_call("Runtime.addBinding", Json{{"name", kBarBinding}, {"executionContextName", kBarWorld}}, answers);
    (void)cdp_call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", scripts::kBar}, {"worldName", kBarWorld}},
                   answers);
    auto world = cdp_call("Page.createIsolatedWorld", Json{{"frameId", target_}, {"worldName", kBarWorld}}, answers);
    if (world) {
      if (auto id = json::as_i64(json::at_or_null(*world, "executionContextId"))) {
        page_bar_contexts_.insert(*id);
        (void)cdp_call("Runtime.evaluate", Json{{"expression", scripts::kBar}, {"contextId", *id}}, answers);
      }
    }
  }
  redraw_pending_ = true;
  refresh_bar();
  return {};
}

std::optional<std::uint64_t> Browser::page_send(std::string_view method, Json params) {
  const std::uint64_t id = ++page_ids_;
  if (!page_socket_) return std::nullopt;
  // A lost socket shows at the next read.
  if (!page_socket_->send_text(json::dump(Json{{"id", id}, {"method", method}, {"params", std::move(params)}})))
    return std::nullopt;
  return id;
}

void Browser::on_page_message(const Json& message, bool cut) {
  if (message.contains("method"))
    on_page_event(message, cut);
  else if (hold_tail_ && json::as_u64(json::at_or_null(message, "id")) == *hold_tail_)
    hold_tail_.reset();
}

Result<Json> Browser::cdp_call(std::string_view method, Json params, std::chrono::milliseconds deadline) {
  const std::uint64_t id = ++page_ids_;
  if (!page_socket_) return fail("the browser is not attached");
  const auto until = wait_until(deadline);
  // The action's time is up: nothing more is asked of the page.
  if (Clock::now() >= until) return fail("the browser did not answer " + std::string(method));
  const Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
  PARVISEL_TRY(page_socket_->send_text(json::dump(command)));
  for (;;) {
    if (Clock::now() >= until) return fail("the browser did not answer " + std::string(method));
    if (!page_socket_) return fail("the browser is not attached");
    PARVISEL_TRY(owner_first());
    auto frame = page_socket_->read();
    if (!frame) return fail("lost the browser tab: " + frame.error());
    if (frame->kind == ws::Frame::Kind::Timeout) continue;
    if (frame->kind == ws::Frame::Kind::Close) return fail("lost the browser tab: the browser closed it");
    auto message = page_in_.take(*frame);
    if (!message) continue;
    const Json& m = message->value;
    on_page_message(m, message->cut);
    if (message->cut || json::as_u64(json::at_or_null(m, "id")) != id) continue;
    if (const Json* error = json::find(m, "error"))
      return fail(json::string_at(*error, "message").value_or("browser error"));
    return json::at_or_null(m, "result");
  }
}

std::vector<Result<Json>> Browser::cdp_calls(const std::vector<CdpCommand>& commands,
                                             std::chrono::milliseconds deadline) {
  std::vector<Result<Json>> out(commands.size(), fail("the browser is not attached"));
  std::map<std::uint64_t, size_t> waiting;  // command id -> index
  size_t next = 0;
  const auto until = wait_until(deadline);
  const auto end_all = [&](const std::string& why) {
    for (const auto& [id, i] : waiting) out[i] = fail(why);
    for (; next < commands.size(); ++next) out[next] = fail(why);
  };
  while (next < commands.size() || !waiting.empty()) {
    if (!page_socket_) {
      end_all("the browser is not attached");
      break;
    }
    if (waiting.empty() && Clock::now() > until) {
      end_all("the browser did not answer " + commands[next].method);
      break;
    }
    for (; next < commands.size() && waiting.size() < kInFlight; ++next) {
      const std::uint64_t id = ++page_ids_;
      const CdpCommand& c = commands[next];
      if (auto sent = page_socket_->send_text(json::dump(Json{{"id", id}, {"method", c.method}, {"params", c.params}}));
          !sent) {
        out[next] = fail(sent.error());
        continue;
      }
      waiting[id] = next;
    }
    if (waiting.empty()) continue;
    if (Clock::now() > until) {
      end_all("the browser did not answer " + commands[waiting.begin()->second].method);
      break;
    }
    if (auto owner = owner_first(); !owner) {
      end_all(owner.error());
      break;
    }
    auto frame = page_socket_->read();
    if (!frame || frame->kind == ws::Frame::Kind::Close) {
      end_all("lost the browser tab: " + (frame ? std::string("the browser closed it") : frame.error()));
      break;
    }
    if (frame->kind == ws::Frame::Kind::Timeout) continue;
    auto message = page_in_.take(*frame);
    if (!message) continue;
    const Json& m = message->value;
    on_page_message(m, message->cut);
    const auto id = json::as_u64(json::at_or_null(m, "id"));
    const auto found = id ? waiting.find(*id) : waiting.end();
    if (message->cut || found == waiting.end()) continue;
    if (const Json* error = json::find(m, "error"))
      out[found->second] = fail(json::string_at(*error, "message").value_or("browser error"));
    else
      out[found->second] = json::at_or_null(m, "result");
    waiting.erase(found);
  }
  return out;
}

Result<Json> Browser::cdp_evaluate(std::string_view expression) {
  auto answer = cdp_call("Runtime.evaluate",
                         Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                         limits_.script_wait);
  if (!answer) return answer;
  if (const Json* details = json::find(*answer, "exceptionDetails")) {
    std::string text = json::string_at(json::at_or_null(*details, "exception"), "description")
                           .value_or(json::string_at(*details, "text").value_or("script error"));
    return fail(std::string(text::first_chars(text, 500)));
  }
  return json::at_or_null(json::at_or_null(*answer, "result"), "value");
}

namespace {
constexpr std::string_view kNoBar = "the bar is not on this page";
}

bool bar_missing(std::string_view error) { return error == kNoBar; }

std::set<std::int64_t> Browser::bar_contexts() const {
  std::set<std::int64_t> contexts = page_bar_contexts_;
  for (const Session& s : sessions_)
    if (s.target == target_) contexts.insert(s.bar_contexts.begin(), s.bar_contexts.end());
  return contexts;
}

Result<Json> Browser::bar_evaluate(std::string_view expression, std::chrono::milliseconds deadline) {
  const std::set<std::int64_t> contexts = bar_contexts();
  if (contexts.empty()) return fail(std::string(kNoBar));

  // The newest context is the current document's; one left from an earlier document only fails.
  Result<Json> last = fail(std::string(kNoBar));
  for (auto c = contexts.rbegin(); c != contexts.rend(); ++c) {
    last = cdp_call(
        "Runtime.evaluate",
        Json{{"expression", expression}, {"contextId", *c}, {"returnByValue", true}, {"awaitPromise", true}}, deadline);
    if (!last) continue;
    if (const Json* details = json::find(*last, "exceptionDetails"))
      return fail(
          std::string(text::first_chars(json::string_at(json::at_or_null(*details, "exception"), "description")
                                            .value_or(json::string_at(*details, "text").value_or("script error")),
                                        500)));
    return json::at_or_null(json::at_or_null(*last, "result"), "value");
  }
  return last;
}

Result<Json> Browser::bar_call_on(std::int64_t backend_node, std::string_view function,
                                  std::chrono::milliseconds deadline) {
  const std::set<std::int64_t> contexts = bar_contexts();
  Result<Json> last = fail(std::string(kNoBar));
  for (auto c = contexts.rbegin(); c != contexts.rend(); ++c) {
    auto node = cdp_call("DOM.resolveNode", Json{{"backendNodeId", backend_node}, {"executionContextId", *c}},
                         deadline);
    const std::string object = node ? json::text_at(json::at_or_null(*node, "object"), "objectId") : "";
    if (object.empty()) {
      if (!node) last = fail(node.error());
      continue;
    }
    last = cdp_call("Runtime.callFunctionOn",
                    Json{{"objectId", object}, {"functionDeclaration", function}, {"returnByValue", true}}, deadline);
    (void)cdp_call("Runtime.releaseObject", Json{{"objectId", object}}, deadline);  // only frees it
    if (!last) continue;
    if (json::find(*last, "exceptionDetails")) return fail("script error");
    return json::at_or_null(json::at_or_null(*last, "result"), "value");
  }
  return last;
}

void Browser::on_page_event(const Json& event, bool cut) {
  const std::string method = json::text_at(event, "method");
  const Json& params = json::at_or_null(event, "params");
  if (method == "Page.frameNavigated") {
    const Json& frame = json::at_or_null(params, "frame");
    if (json::at_or_null(frame, "parentId").is_null()) {
      const auto url = json::string_at(frame, "url");
      // A main frame whose address did not arrive counts as off the web.
      off_web_ = !url || !shows_web(frame);
      left_web_ = left_web_ || off_web_;
      if (url && !cut) page_url_ = *url;
      ++main_frame_documents_;
      // A document after the one the reload for a switched-off guard brought: that reload is no longer
      // what the tab shows.
      if (guard_reload_ && main_frame_documents_ > *guard_reload_ + 1) guard_reload_.reset();
    }
  }
  if (method == "Page.frameStartedLoading" && json::text_at(params, "frameId") == target_) {
    ++main_frame_starts_;
    main_loading_ = true;
  } else if (method == "Page.frameStoppedLoading" && json::text_at(params, "frameId") == target_) {
    main_loading_ = false;
  }
  if (method == "DOM.documentUpdated") node_ids_anew();
  // Of an event cut short only a console line is of use: its text is cut anyway.
  if (cut && method != "Runtime.consoleAPICalled" && method != "Runtime.exceptionThrown") return;
  bar_ledger_.note_beneath(method, params);
  if (method.starts_with("Runtime.executionContext")) {
    if (method != "Runtime.executionContextCreated" ||
        json::text_at(json::at_or_null(json::at_or_null(params, "context"), "auxData"), "frameId") == target_)
      track_context(page_bar_contexts_, method, params);
    cdp_gate_.track(method, params);
  }
  // While the owner holds the browser, what happens on the page is theirs, not the agent's; a page off
  // the web is not the agent's to read.
  bool recorded = !page_is_owners() && !off_web_;
  if (logged_line(method)) {
    const auto at = logged_at(method, params);
    if (at && page_is_owners()) agents_since_ms_ = std::max(agents_since_ms_, *at);
    if (at ? *at <= agents_since_ms_ : replaying_) recorded = false;
  }
  if (recorded && !cut) {
    for (const std::string& prefix : watch_) {
      if (method.starts_with(prefix)) {
        caught_.push(method, params);
        break;
      }
    }
  }
  if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    redraw_pending_ = true;
  } else if (method == "Runtime.bindingCalled") {
    const auto context = json::as_i64(json::at_or_null(params, "executionContextId"));
    if (!browser_socket_ && context && page_bar_contexts_.contains(*context)) on_binding(params, nullptr);
  } else if (method == "Runtime.exceptionThrown" && recorded) {
    const Json& details = json::at_or_null(params, "exceptionDetails");
    std::string text = json::string_at(json::at_or_null(details, "exception"), "description")
                           .value_or(json::string_at(details, "text").value_or("error"));
    console_.push_back(Json{{"level", "exception"}, {"text", text::first_chars(text, kConsoleText)}});
  } else if (method == "Runtime.consoleAPICalled" && recorded) {
    console_.push_back(Json{{"level", json::at_or_null(params, "type")},
                            {"text", text::first_chars(console_text(json::at_or_null(params, "args")), kConsoleText)}});
  }
  while (console_.size() > kConsoleKept) console_.pop_front();
}

void Browser::agents_from_now() { agents_since_ms_ = std::max(agents_since_ms_, wall_ms()); }

void Browser::poll() {
  drain(kDrainRead);
  if (downloads_) downloads_->sweep();
}

void Browser::drain_arrived() { drain(kArrivedOnly); }

void Browser::drain(std::chrono::microseconds wait) {
  // Each socket is read until it falls quiet or its share of the time is used; an idle socket costs one
  // short read. The browser socket first: the owner's presses come there, whatever the page sends.
  owner_read_ = Clock::now();
  hear_owner(wait);
  if (page_socket_) {
    page_socket_->set_read_timeout(wait);
    const auto until = Clock::now() + kPageDrain;
    while (page_socket_ && Clock::now() < until) {
      auto frame = page_socket_->read();
      if (!frame || frame->kind == ws::Frame::Kind::Close || frame->kind == ws::Frame::Kind::Timeout) break;
      if (auto m = page_in_.take(*frame)) on_page_message(m->value, m->cut);
    }
    if (page_socket_) page_socket_->set_read_timeout(kPageRead);
  }
  if (redraw_pending_) refresh_bar();
}

Status Browser::wait_events(Clock::time_point deadline) {
  if (action_until_) deadline = std::min(deadline, *action_until_);
  while (Clock::now() < deadline) {
    if (!page_socket_) return fail("the browser is not attached");
    PARVISEL_TRY(owner_first());
    auto frame = page_socket_->read();
    if (!frame) return fail("lost the browser tab: " + frame.error());
    if (frame->kind == ws::Frame::Kind::Close) return fail("lost the browser tab: the browser closed it");
    if (frame->kind == ws::Frame::Kind::Timeout) continue;
    if (auto m = page_in_.take(*frame)) on_page_message(m->value, m->cut);
  }
  return {};
}

void Browser::wait_for_load() {
  const auto start = Clock::now();
  if (!wait_events(start + 300ms)) return;
  while (Clock::now() - start < 15s) {
    // The document being replaced is complete too: a load under way is waited out first.
    if (main_loading_) {
      if (!wait_events(Clock::now() + 50ms)) return;
      continue;
    }
    auto state = cdp_evaluate("document.readyState");
    if (state && *state == "complete") return;
    if (!wait_events(Clock::now() + 200ms)) return;
  }
}

std::pair<std::string, std::string> Browser::page() {
  if (held_) return {held_page_, title_cache_.second};
  if (page_url_ != title_cache_.first) {
    title_cache_.first = page_url_;
    // The title as the browser keeps it: a page whose script never yields cannot hold this up.
    auto entry = tab_entry();
    title_cache_.second = entry ? json::text_at(*entry, "title") : "";
  }
  return {page_url_, title_cache_.second};
}

std::string Browser::page_address() const { return held_ ? held_page_ : page_url_; }

Result<Json> Browser::tab_entry() {
  // An action may return while the navigation it started is still under way (a DevTools Page.navigate,
  // a script that sets the location): the address is read once the new document is in.
  const auto until = Clock::now() + kSwapWait;
  auto history = cdp_call("Page.getNavigationHistory", Json::object(), 5000ms);
  while (!history && swapping_document(history.error()) && Clock::now() < until) {
    PARVISEL_TRY(wait_events(Clock::now() + kSwapRetry));
    history = cdp_call("Page.getNavigationHistory", Json::object(), 5000ms);
  }
  if (!history) return fail(history.error());
  const auto index = json::as_u64(json::at_or_null(*history, "currentIndex"));
  const Json& entries = json::at_or_null(*history, "entries");
  if (!index || !entries.is_array() || *index >= entries.size()) return fail("the browser gave no address for the tab");
  return entries[*index];
}

Result<std::string> Browser::tab_address() {
  auto entry = PARVISEL_TRY(tab_entry());
  return json::text_at(entry, "url");
}

std::optional<std::string> Browser::current_host() {
  if (!held_)
    if (auto address = tab_address()) page_url_ = *address;
  return host_of(page_address());
}

}  // namespace parvisel::browser
