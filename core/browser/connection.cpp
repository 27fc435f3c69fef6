// The two DevTools websockets: the browser socket that puts the bar into every tab, and the page
// socket of the current tab that carries every command whose answer matters.
#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto BROWSER_READ = 10ms;
constexpr auto PAGE_READ = 250ms;
constexpr auto CONNECT_SETTLE = 400ms;
constexpr auto PUMP_BUDGET = 30ms;
constexpr auto DRAIN_READ = 1ms;
// DevTools answers carry page pictures; a larger message than this is refused and loses the socket.
constexpr std::size_t MAX_MESSAGE = std::size_t{128} << 20;
constexpr std::size_t CONSOLE_KEPT = 200;
constexpr std::size_t CAUGHT_KEPT = 500;
constexpr std::size_t CONSOLE_TEXT = 2000;

ws::Options socket_options() { return {.connect_timeout = 5000ms, .max_message = MAX_MESSAGE}; }

std::optional<Json> parse_frame(const ws::Frame& frame) {
  if (frame.kind != ws::Frame::Kind::Text) return std::nullopt;
  auto value = json::parse_strict(frame.data);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::string first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i)
    if (!text::next_code_point(text, pos)) break;
  return std::string(text.substr(0, pos));
}

std::string console_text(const Json& args) {
  if (!args.is_array()) return "";
  std::string out;
  bool first = true;
  for (const Json& a : args) {
    if (!first) out += ' ';
    first = false;
    if (auto v = json::string_at(a, "value")) out += *v;
    else if (auto d = json::string_at(a, "description")) out += *d;
    else out += json::dump(json::at_or_null(a, "value"));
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
  socket->set_read_timeout(BROWSER_READ);
  browser_socket_ = std::move(*socket);
  cdp_send(std::nullopt, "Target.setAutoAttach",
           Json{{"autoAttach", true},
                {"waitForDebuggerOnStart", false},
                {"flatten", true},
                {"filter", Json::array({Json{{"type", "page"}, {"exclude", false}}})}});
  if (!profile_.empty()) {
    const std::filesystem::path downloads = profile_ / DOWNLOADS;
    std::error_code ec;
    std::filesystem::create_directories(downloads, ec);
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_all, ec);
    cdp_send(std::nullopt, "Browser.setDownloadBehavior",
             Json{{"behavior", "allowAndName"}, {"downloadPath", downloads.string()}, {"eventsEnabled", true}});
  }
  const auto until = Clock::now() + CONNECT_SETTLE;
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
  sessions_.clear();
}

void Browser::cdp_pump() {
  // A budget of its own: a page that logs without pause must not keep the reader here.
  const auto until = Clock::now() + PUMP_BUDGET;
  while (browser_socket_ && Clock::now() < until) {
    auto frame = browser_socket_->read();
    if (!frame) {
      drop_browser_socket();
      return;
    }
    if (frame->kind == ws::Frame::Kind::Timeout) return;
    if (frame->kind == ws::Frame::Kind::Close) {
      drop_browser_socket();
      return;
    }
    if (auto message = parse_frame(*frame)) on_browser_message(*message);
  }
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
    sessions_.push_back({id, json::text_at(info, "targetId"), {}});
    cdp_send(id, "Runtime.enable", Json::object());
    cdp_send(id, "Runtime.addBinding", Json{{"name", BAR_BINDING}, {"executionContextName", BAR_WORLD}});
    cdp_send(id, "Page.enable", Json::object());
    cdp_send(id, "Page.addScriptToEvaluateOnNewDocument", Json{{"source", scripts::BAR}, {"worldName", BAR_WORLD}});
    // The page already shown gets the bar's world at once; its context is met below as it is created.
    cdp_send(id, "Page.createIsolatedWorld",
             Json{{"frameId", json::text_at(info, "targetId")}, {"worldName", BAR_WORLD}});
    cdp_send(id, "Runtime.runIfWaitingForDebugger", Json::object());
    return;
  }
  if (method == "Browser.downloadProgress") {
    auto bytes = [&](std::string_view key) {
      const Json& v = json::at_or_null(params, key);
      return v.is_number() ? v.get<double>() : 0.0;
    };
    const double size = std::max(bytes("totalBytes"), bytes("receivedBytes"));
    if (size <= static_cast<double>(limits_.download_bytes)) return;
    const std::string guid = json::text_at(params, "guid");
    const std::string state = json::text_at(params, "state");
    if (state == "inProgress") cdp_send(std::nullopt, "Browser.cancelDownload", Json{{"guid", guid}});
    // Files are named by their id, so one that finished before the cancel is found and removed.
    if (state == "completed" && !guid.empty() && guid.find('/') == std::string::npos && guid.find("..") == std::string::npos) {
      std::error_code ec;
      std::filesystem::remove(profile_ / DOWNLOADS / guid, ec);
    }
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
  if (method.starts_with("Runtime.executionContext")) {
    const bool fresh = method == "Runtime.executionContextCreated";
    const size_t before = s->bar_contexts.size();
    // Only the main frame's world: a frame inside the page draws no bar of its own.
    if (!fresh || json::text_at(json::at_or_null(json::at_or_null(params, "context"), "auxData"), "frameId") ==
                      s->target)
      track_context(s->bar_contexts, method, params);
    if (fresh && s->bar_contexts.size() > before) {
      const Json& id = json::at_or_null(json::at_or_null(params, "context"), "id");
      cdp_send(*session, "Runtime.evaluate", Json{{"expression", scripts::BAR}, {"contextId", id}});
      cdp_send(*session, "Runtime.evaluate", Json{{"expression", bar_push_expression()}, {"contextId", id}});
    }
    return;
  }
  if (method == "Runtime.bindingCalled") {
    const auto context = json::as_i64(json::at_or_null(params, "executionContextId"));
    // A page's own script may call a binding of the same name in its own world; only the bar's counts.
    if (!context || !s->bar_contexts.contains(*context)) return;
    on_binding(params);
    if (redraw_pending_) refresh_bar();
    return;
  }
  if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    for (std::int64_t c : s->bar_contexts)
      cdp_send(*session, "Runtime.evaluate", Json{{"expression", bar_push_expression()}, {"contextId", c}});
  }
}

void Browser::track_context(std::set<std::int64_t>& contexts, std::string_view method, const Json& params) {
  if (method == "Runtime.executionContextCreated") {
    const Json& context = json::at_or_null(params, "context");
    if (json::text_at(context, "name") != BAR_WORLD) return;
    if (auto id = json::as_i64(json::at_or_null(context, "id"))) contexts.insert(*id);
  } else if (method == "Runtime.executionContextDestroyed") {
    if (auto id = json::as_i64(json::at_or_null(params, "executionContextId"))) contexts.erase(*id);
  } else if (method == "Runtime.executionContextsCleared") {
    contexts.clear();
  }
}

// ---- page socket ----

Status Browser::attach_page(const Json& target) {
  auto address = checked_devtools_address(json::at_or_null(target, "webSocketDebuggerUrl"), port_);
  if (!address) return fail(address.error());
  auto socket = ws::Socket::connect(*address, socket_options());
  if (!socket) return fail(socket.error());
  socket->set_read_timeout(PAGE_READ);
  page_socket_ = std::move(*socket);
  page_bar_contexts_.clear();
  target_ = json::text_at(target, "id");
  page_url_ = json::text_at(target, "url");
  if (auto r = cdp_call("Page.enable", Json::object(), 5000ms); !r) return fail(r.error());
  if (auto r = cdp_call("Runtime.enable", Json::object(), 5000ms); !r) return fail(r.error());
  if (!browser_socket_) {
    // Results ignored: a page that refuses the bar is still driven.
    (void)cdp_call("Runtime.addBinding", Json{{"name", BAR_BINDING}, {"executionContextName", BAR_WORLD}}, 5000ms);
    (void)cdp_call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", scripts::BAR}, {"worldName", BAR_WORLD}},
                   5000ms);
    auto world = cdp_call("Page.createIsolatedWorld", Json{{"frameId", target_}, {"worldName", BAR_WORLD}}, 5000ms);
    if (world) {
      if (auto id = json::as_i64(json::at_or_null(*world, "executionContextId"))) {
        page_bar_contexts_.insert(*id);
        (void)cdp_call("Runtime.evaluate", Json{{"expression", scripts::BAR}, {"contextId", *id}}, 5000ms);
      }
    }
  }
  redraw_pending_ = true;
  refresh_bar();
  return {};
}

Result<Json> Browser::cdp_call(std::string_view method, Json params, std::chrono::milliseconds deadline) {
  const std::uint64_t id = ++page_ids_;
  if (!page_socket_) return fail("the browser is not attached");
  const Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (auto sent = page_socket_->send_text(json::dump(command)); !sent) return fail(sent.error());
  const auto until = Clock::now() + deadline;
  for (;;) {
    if (Clock::now() > until) return fail("the browser did not answer " + std::string(method));
    if (!page_socket_) return fail("the browser is not attached");
    auto frame = page_socket_->read();
    if (!frame) return fail("lost the browser tab: " + frame.error());
    if (frame->kind == ws::Frame::Kind::Timeout) continue;
    if (frame->kind == ws::Frame::Kind::Close) return fail("lost the browser tab: the browser closed it");
    auto message = parse_frame(*frame);
    if (!message) continue;
    if (message->contains("method")) on_page_event(*message);
    if (json::as_u64(json::at_or_null(*message, "id")) != id) continue;
    if (const Json* error = json::find(*message, "error"))
      return fail(json::string_at(*error, "message").value_or("browser error"));
    return json::at_or_null(*message, "result");
  }
}

Result<Json> Browser::cdp_evaluate(std::string_view expression) {
  auto answer = cdp_call("Runtime.evaluate",
                         Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, 15000ms);
  if (!answer) return answer;
  if (const Json* details = json::find(*answer, "exceptionDetails")) {
    std::string text = json::string_at(json::at_or_null(*details, "exception"), "description")
                           .value_or(json::string_at(*details, "text").value_or("script error"));
    return fail(first_chars(text, 500));
  }
  return json::at_or_null(json::at_or_null(*answer, "result"), "value");
}

Result<Json> Browser::bar_evaluate(std::string_view expression, std::chrono::milliseconds deadline) {
  std::set<std::int64_t> contexts = page_bar_contexts_;
  for (const Session& s : sessions_)
    if (s.target == target_) contexts.insert(s.bar_contexts.begin(), s.bar_contexts.end());
  if (contexts.empty()) return fail("the bar is not on this page");

  // The newest context is the current document's; one left from an earlier document only fails.
  Result<Json> last = fail("the bar is not on this page");
  for (auto c = contexts.rbegin(); c != contexts.rend(); ++c) {
    last = cdp_call("Runtime.evaluate",
                    Json{{"expression", expression}, {"contextId", *c}, {"returnByValue", true}, {"awaitPromise", true}},
                    deadline);
    if (!last) continue;
    if (const Json* details = json::find(*last, "exceptionDetails"))
      return fail(first_chars(json::string_at(json::at_or_null(*details, "exception"), "description")
                                  .value_or(json::string_at(*details, "text").value_or("script error")),
                              500));
    return json::at_or_null(json::at_or_null(*last, "result"), "value");
  }
  return last;
}

void Browser::on_page_event(const Json& event) {
  const std::string method = json::text_at(event, "method");
  const Json& params = json::at_or_null(event, "params");
  if (method.starts_with("Runtime.executionContext")) {
    if (method != "Runtime.executionContextCreated" ||
        json::text_at(json::at_or_null(json::at_or_null(params, "context"), "auxData"), "frameId") == target_)
      track_context(page_bar_contexts_, method, params);
  }
  // While the owner holds the browser, what happens on the page is theirs, not the agent's.
  if (!held_) {
    for (const std::string& prefix : watch_) {
      if (method.starts_with(prefix)) {
        caught_.push_back(Json{{"method", method}, {"params", params}});
        while (caught_.size() > CAUGHT_KEPT) caught_.pop_front();
        break;
      }
    }
  }
  if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    redraw_pending_ = true;
  } else if (method == "Page.frameNavigated") {
    const Json& frame = json::at_or_null(params, "frame");
    const Json& parent = json::at_or_null(frame, "parentId");
    if (parent.is_null())
      if (auto url = json::string_at(frame, "url")) page_url_ = *url;
  } else if (method == "Runtime.bindingCalled") {
    const auto context = json::as_i64(json::at_or_null(params, "executionContextId"));
    if (!browser_socket_ && context && page_bar_contexts_.contains(*context)) on_binding(params);
  } else if (method == "Runtime.exceptionThrown" && !held_) {
    const Json& details = json::at_or_null(params, "exceptionDetails");
    std::string text = json::string_at(json::at_or_null(details, "exception"), "description")
                           .value_or(json::string_at(details, "text").value_or("error"));
    console_.push_back(Json{{"level", "exception"}, {"text", first_chars(text, CONSOLE_TEXT)}});
  } else if (method == "Runtime.consoleAPICalled" && !held_) {
    console_.push_back(Json{{"level", json::at_or_null(params, "type")},
                            {"text", first_chars(console_text(json::at_or_null(params, "args")), CONSOLE_TEXT)}});
  }
  while (console_.size() > CONSOLE_KEPT) console_.pop_front();
}

void Browser::poll() {
  // Both sockets are read until they fall quiet, each within the time the action frame allows; an
  // idle socket costs one short read, not the whole allowance.
  if (page_socket_) {
    page_socket_->set_read_timeout(DRAIN_READ);
    const auto until = Clock::now() + 10ms;
    while (page_socket_ && Clock::now() < until) {
      auto frame = page_socket_->read();
      if (!frame || frame->kind == ws::Frame::Kind::Close || frame->kind == ws::Frame::Kind::Timeout) break;
      if (auto message = parse_frame(*frame); message && message->contains("method")) on_page_event(*message);
    }
    if (page_socket_) page_socket_->set_read_timeout(PAGE_READ);
  }
  if (browser_socket_) {
    browser_socket_->set_read_timeout(DRAIN_READ);
    cdp_pump();
    if (browser_socket_) browser_socket_->set_read_timeout(BROWSER_READ);
  }
  if (redraw_pending_) refresh_bar();
}

Status Browser::wait_events(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (!page_socket_) return fail("the browser is not attached");
    auto frame = page_socket_->read();
    if (!frame) return fail("lost the browser tab: " + frame.error());
    if (frame->kind == ws::Frame::Kind::Close) return fail("lost the browser tab: the browser closed it");
    if (frame->kind == ws::Frame::Kind::Timeout) continue;
    if (auto message = parse_frame(*frame); message && message->contains("method")) on_page_event(*message);
  }
  return {};
}

void Browser::wait_for_load() {
  const auto start = Clock::now();
  if (!wait_events(start + 300ms)) return;
  while (Clock::now() - start < 15s) {
    auto state = cdp_evaluate("document.readyState");
    if (state && *state == "complete") return;
    if (!wait_events(Clock::now() + 200ms)) return;
  }
}

std::pair<std::string, std::string> Browser::page() {
  if (held_) return {held_page_, title_cache_.second};
  if (page_url_ != title_cache_.first) {
    title_cache_.first = page_url_;
    auto title = cdp_evaluate("document.title");
    title_cache_.second = title && title->is_string() ? title->get<std::string>() : "";
  }
  return {page_url_, title_cache_.second};
}

std::string Browser::page_address() const { return held_ ? held_page_ : page_url_; }

std::optional<std::string> Browser::current_host() {
  if (!held_) {
    auto href = cdp_evaluate("location.href");
    if (href && href->is_string()) page_url_ = href->get<std::string>();
  }
  return host_of(page_address());
}

}  // namespace parvisel::browser
