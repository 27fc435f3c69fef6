// The frame around every agent action (the owner's hold, the bar's status line) and the actions that
// navigate and read.
#include <array>
#include <thread>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/util/http.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr std::array<std::string_view, 13> kActions{"open",       "snapshot", "click",      "type",    "press",
                                                    "back",       "tabs",     "switch_tab", "console", "eval",
                                                    "screenshot", "cdp",      "point"};
constexpr size_t kBarLogKept = 8;
constexpr std::string_view kOffWeb =
    "the tab is not on a web page now (a page sent it to a file or browser address); nothing of it is read or "
    "returned. Open a web page, or ask the owner";

std::string action_list() {
  std::string out;
  for (std::string_view a : kActions) {
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

std::string status_line(std::string_view action, const Json& args) {
  if (action == "open") {
    const Json& url = json::at_or_null(args, "url");
    auto host = url.is_string() ? host_of(url.get<std::string>()) : std::nullopt;
    return host ? "opening " + *host : "opening a page";
  }
  if (action == "snapshot") return "reading the page";
  if (action == "click") return "clicking";
  if (action == "type") return "typing";
  if (action == "press") {
    auto key = json::string_at(args, "key");
    return key ? "pressing " + *key : "pressing a key";
  }
  if (action == "back") return "going back";
  if (action == "tabs" || action == "switch_tab") return "looking at the tabs";
  if (action == "eval") return "running a script";
  if (action == "screenshot") return "looking at the page";
  if (action == "cdp") return "using DevTools (" + json::text_at(args, "method") + ")";
  if (action == "point") {
    const Json& clear = json::at_or_null(args, "clear");
    if (clear.is_boolean() && clear.get<bool>()) return "clearing the pointer";
    if (auto t = json::string_at(args, "text")) return "pointing at " + *t;
    if (auto r = json::string_at(args, "ref")) return "pointing at " + *r;
    return "pointing at something";
  }
  return "working";
}

}  // namespace

bool web_or_blank(std::string_view url) {
  auto lower_prefix = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != p[i]) return false;
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://") || url == "about:blank";
}

std::vector<Json> tab_list_json(const std::vector<Json>& targets, std::string_view current) {
  std::vector<Json> tabs;
  for (const Json& t : targets) {
    const Json& id = json::at_or_null(t, "id");
    tabs.push_back(Json{{"tab", id},
                        {"url", json::at_or_null(t, "url")},
                        {"title", json::at_or_null(t, "title")},
                        {"current", id.is_string() && id.get<std::string>() == current}});
  }
  return tabs;
}

std::optional<Json> target_by_id(const std::vector<Json>& targets, std::string_view id) {
  for (const Json& t : targets)
    if (const Json& tid = json::at_or_null(t, "id"); tid.is_string() && tid.get<std::string>() == id) return t;
  return std::nullopt;
}

void Browser::reconnect() {
  // A lost socket is opened again, so one dropped connection does not end the lending.
  if (!browser_socket_ && port_ != 0 && Clock::now() - last_reconnect_ > 5s) {
    last_reconnect_ = Clock::now();
    cdp_connect();
  }
  if (page_socket_ && page_socket_->is_open()) return;
  auto targets = page_targets(port_);
  if (!targets || targets->empty()) return;
  auto same = target_by_id(*targets, target_);
  // Another tab only when it is a web page: the owner's own browser pages are not the agent's to read.
  if (!same)
    for (const Json& t : *targets)
      if (web_or_blank(json::text_at(t, "url"))) {
        same = t;
        break;
      }
  (void)attach_page(same ? *same : targets->front());  // a failure shows in the action's own call
}

std::string Browser::hold_text() const {
  return "the owner has " + std::string(held_ == "paused" ? "paused you" : "taken over the browser") +
         " from the bar on the page; wait until they hand it back (they can do that on the page or in Parvisel), or "
         "ask them in chat";
}

std::optional<std::string> Browser::off_web_refusal() {
  auto address = tab_address();
  if (!address) return address.error();
  if (!web_or_blank(*address)) return std::string(kOffWeb);
  return std::nullopt;
}

Result<Json> Browser::act(const Json& args, const Overtaken& overtaken) {
  const std::string action = json::text_at(args, "action");
  drain_arrived();  // also notices a socket the browser closed
  reconnect();
  if (held_) return fail(hold_text());
  // A page may have sent the tab to a file or browser page since: nothing of that is read. Opening a
  // page or switching tabs reads nothing of it and leads back.
  if (action != "open" && action != "switch_tab")
    if (auto refused = off_web_refusal()) return fail(*refused);
  const std::string line = status_line(action, args);
  bar_log_.push_front(line);
  while (bar_log_.size() > kBarLogKept) bar_log_.pop_back();
  show("busy", line);
  left_web_ = false;
  acting_ = true;
  overtaken_ = &overtaken;
  // The agent's own DevTools command has one deadline for itself and all its checks.
  if (action == "cdp") action_until_ = Clock::now() + limits_.cdp_wait;
  Result<Json> result = browser_act(action, args.is_object() ? args : Json::object());
  acting_ = false;
  overtaken_ = nullptr;
  action_until_.reset();
  const std::optional<std::string> stopped = overtaken ? overtaken() : std::nullopt;
  // What the action read is the owner's once they took the browser, and nothing of a page off the web,
  // also one the tab only passed through.
  std::optional<std::string> refused = stopped ? std::nullopt : off_web_refusal();
  if (left_web_) refused = std::string(kOffWeb);
  // An action that failed returned nothing of the page: its own reason stands unless the tab left the
  // web, as an address that cannot be read now adds nothing to it.
  if (held_)
    result = fail(hold_text());
  else if (stopped)
    result = fail(*stopped);
  else if (refused && (result || *refused == kOffWeb))
    result = fail(*refused);
  if (redraw_pending_) show("busy", line);
  return result;
}

Result<Json> Browser::browser_act(std::string_view action, const Json& args) {
  if (action == "open") return act_open(args);
  if (action == "snapshot") return page_snapshot();
  if (action == "click") return act_click(args);
  if (action == "type") return act_type(args);
  if (action == "press") return act_press(args);
  if (action == "back") return act_back();
  if (action == "tabs") return act_tabs();
  if (action == "switch_tab") return act_switch_tab(args);
  if (action == "console") return act_console(args);
  if (action == "eval") return act_eval(args);
  if (action == "screenshot") return act_screenshot(args);
  if (action == "cdp") return act_cdp(args);
  if (action == "point") return act_point(args);
  return fail("unknown browser action '" + std::string(action) + "'; one of " + action_list());
}

Result<Json> Browser::act_open(const Json& args) {
  auto url = PARVISEL_TRY(web_url(json::text_at(args, "url")));
  auto answer = PARVISEL_TRY(cdp_call("Page.navigate", Json{{"url", url}}, 45s));
  if (auto error = json::string_at(answer, "errorText")) return fail("could not open it: " + *error);
  wait_for_load();
  return snapshot_result(Json{{"opened", url}});
}

Result<Json> Browser::act_back() {
  // Going back must not land on a file, settings or extension page an earlier step left in the history.
  auto history = cdp_call("Page.getNavigationHistory", Json::object(), 5s);
  if (history) {
    const auto index = json::as_i64(json::at_or_null(*history, "currentIndex"));
    const Json& entries = json::at_or_null(*history, "entries");
    if (index && *index > 0 && entries.is_array() && static_cast<size_t>(*index) <= entries.size()) {
      const std::string url = json::text_at(entries[static_cast<size_t>(*index - 1)], "url");
      if (!web_or_blank(url)) return fail("going back would leave the web (" + url + "); it is refused");
    }
  }
  auto went = cdp_evaluate("history.back()");
  if (!went) return fail(went.error());
  wait_for_load();
  return snapshot_result(Json{{"went", "back"}});
}

Result<Json> Browser::act_tabs() {
  auto targets = PARVISEL_TRY(page_targets(port_));
  return Json{{"tabs", tab_list_json(targets, target_)}};
}

Result<Json> Browser::act_switch_tab(const Json& args) {
  auto targets = PARVISEL_TRY(page_targets(port_));
  auto target = target_by_id(targets, json::text_at(args, "tab"));
  if (!target) return fail("no such tab");
  if (!web_or_blank(json::text_at(*target, "url")))
    return fail("that tab shows a browser page, not a web page; it is refused");
  static const http::Agent agent({.connect = 5000ms, .overall = 5000ms});
  (void)agent.get("http://127.0.0.1:" + std::to_string(port_) + "/json/activate/" + json::text_at(*target, "id"),
                  {});  // best effort: brings the tab to the front
  PARVISEL_TRY(attach_page(*target));
  return page_info();
}

Json Browser::page_info() {
  auto href = cdp_evaluate("location.href");
  if (href && href->is_string() && !held_) page_url_ = href->get<std::string>();
  auto title = cdp_evaluate("document.title");
  return Json{{"url", page_url_}, {"title", title && title->is_string() ? *title : Json("")}};
}

Result<Json> Browser::act_screenshot(const Json& args) {
  (void)bar_evaluate("window.__parviselBar && window.__parviselBar.hide(true)", 5s);  // best effort
  const Json& full = json::at_or_null(args, "full_page");
  auto shot = cdp_call(
      "Page.captureScreenshot",
      Json{{"format", "jpeg"}, {"quality", 75}, {"captureBeyondViewport", full.is_boolean() && full.get<bool>()}}, 30s);
  (void)bar_evaluate("window.__parviselBar && window.__parviselBar.hide(false)", 5s);  // shown again in any case
  if (!shot) return fail(shot.error());
  return Json{{"image", json::at_or_null(*shot, "data")}, {"mime", "image/jpeg"}, {"url", page_address()}};
}

}  // namespace parvisel::browser
