// The control bar's state in the application: what is pushed into the pages and what the owner's
// presses on a bar do.
#include <cmath>
#include <cstdlib>

#include "core/browser/browser.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

// Member order must not decide whether a state changed.
bool same_members(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const Json* other = json::find(b, it.key());
      if (other == nullptr || !same_members(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_members(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::optional<double> finite_number(std::string_view piece) {
  const std::string t(text::trim(piece));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Json Browser::bar_state(std::string_view mode, std::string_view text) const {
  Json log = Json::array();
  for (const std::string& line : bar_log_) log.push_back(line);
  // The agent's listed name, drawn on the page: its hidden characters show as escapes, as in the window.
  return Json{{"who", who_.empty() ? "Your agent" : text::escape_invisible(who_).text},
              {"mode", mode},
              {"text", text},
              {"size", bar_size_},
              {"at", bar_at_},
              {"log", std::move(log)},
              // While set, trusted typing in the page is the owner's and the page keeps it from the agent.
              {"held", held_.has_value()}};
}

std::string Browser::bar_push_expression() const {
  return "window.__parviselBar && window.__parviselBar.set(" + json::dump(last_bar_) + ")";
}

void Browser::show(std::string_view mode, std::string_view text) {
  const std::string drawn = held_ && mode != "waiting" ? *held_ : std::string(mode);
  Json state = bar_state(drawn, text);
  if (same_members(state, last_bar_) && !redraw_pending_) return;
  last_bar_ = std::move(state);
  redraw_pending_ = false;
  push_to_every_bar(bar_push_expression());
}

void Browser::push_to_every_bar(const std::string& expression) {
  if (!browser_socket_) {
    for (std::int64_t c : std::set<std::int64_t>(page_bar_contexts_))
      (void)cdp_call("Runtime.evaluate", Json{{"expression", expression}, {"contextId", c}}, 5000ms);  // best effort
    return;
  }
  const std::vector<Session> sessions = sessions_;
  for (const Session& s : sessions)
    for (std::int64_t c : s.bar_contexts)
      cdp_send(s.id, "Runtime.evaluate", Json{{"expression", expression}, {"contextId", c}});
}

void Browser::refresh_bar() {
  std::string mode = json::string_at(last_bar_, "mode").value_or("idle");
  const std::string text = json::string_at(last_bar_, "text").value_or("");
  if (mode == "busy" || mode == "paused" || mode == "yours") mode = "idle";
  redraw_pending_ = true;
  show(mode, text);
}

void Browser::hold(std::optional<std::string> mode) {
  if (mode && !held_) {
    held_page_ = page_url_;
    // What the agent's own DevTools commands left set in the tab must not act on the owner's pages.
    for (CdpCommand& undo : cdp_gate_.take_undo()) page_send(undo.method, std::move(undo.params));
  }
  if (!mode && held_) {
    // What happened while the owner held the browser was theirs, also when the page's log hands it again.
    console_.clear();
    caught_.clear();
    agents_from_now();
    // Those still unread on the page socket are too; they end where the answer to this comes.
    hold_tail_ = page_send("Page.getFrameTree", Json::object());
  }
  held_ = std::move(mode);
}

void Browser::release_hold() {
  hold(std::nullopt);
  refresh_bar();
}

void Browser::on_binding(const Json& params, const Session* session) {
  if (json::text_at(params, "name") != kBarBinding || !json::find(params, "name")->is_string()) return;
  const Json& payload = json::at_or_null(params, "payload");
  if (!payload.is_string()) {
    redraw_pending_ = true;
    return;
  }
  const std::string p = payload.get<std::string>();
  if (p.starts_with("at:")) {
    std::vector<double> numbers;
    std::string_view rest = std::string_view(p).substr(3);
    for (;;) {
      const size_t comma = rest.find(',');
      if (auto v = finite_number(rest.substr(0, comma))) numbers.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (numbers.size() == 2) {
      bar_at_ = Json::array({numbers[0], numbers[1]});
      last_bar_["at"] = bar_at_;
    }
    return;
  }
  if (p.starts_with("size:")) {
    const std::string size = p.substr(5);
    if (size == "normal" || size == "mini" || size == "big") {
      bar_size_ = size;
      last_bar_["size"] = size;
    }
    return;
  }
  if (p == "erased") {
    reload_erased(session);
    return;
  }
  redraw_pending_ = true;
  if (p == "take")
    hold("yours");
  else if (p == "pause")
    hold("paused");
  else if (p == "resume" || p == "handback")
    hold(std::nullopt);
  else if (p == "focus")
    focus_requested_ = true;
}

void Browser::reload_erased(const Session* session) {
  if (session && session->target != target_) {
    cdp_send(session->id, "Page.reload", Json::object());
    return;
  }
  // One reload for each document that switched the guard off; the next reading of the tab is refused.
  if (guard_reload_ == main_frame_documents_) return;
  guard_reload_ = main_frame_documents_;
  (void)page_send("Page.reload", Json::object());  // a lost socket shows at the next read
}

}  // namespace parvisel::browser
