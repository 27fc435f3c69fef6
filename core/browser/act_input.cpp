// The actions that act on the page and look inside it: click, type, press, point, console, eval, cdp.
#include <cmath>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr size_t EVAL_LIMIT = 20000;
constexpr size_t CDP_RESULT_LIMIT = 1000000;
constexpr size_t WATCH_KEPT = 20;
constexpr size_t METHOD_LIMIT = 120;
constexpr size_t CONSOLE_GIVEN = 100;
constexpr size_t TYPED_LIMIT = 100000;
constexpr double LISTEN_LIMIT_MS = 15000;

std::optional<double> number_at(const Json& args, std::string_view key) {
  const Json& v = json::at_or_null(args, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

bool flag(const Json& args, std::string_view key, bool otherwise) {
  const Json& v = json::at_or_null(args, key);
  return v.is_boolean() ? v.get<bool>() : otherwise;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Whole numbers as the agent reads them: halves to even, no decimal point.
std::string whole(double v) { return std::to_string(static_cast<long long>(std::nearbyint(v))); }

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

std::string first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i)
    if (!text::next_code_point(text, pos)) break;
  return std::string(text.substr(0, pos));
}

std::string point_miss_text(std::string text) {
  const std::string from = "nothing clickable";
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 7)) text.replace(at, from.size(), "nothing");
  return text;
}

std::string find_by_text(std::string_view words) {
  return "(" + std::string(scripts::FIND_BY_TEXT) + ")(" + json::dump(Json(words)) + ")";
}

std::string by_ref(std::string_view ref, std::string_view body) {
  return "(() => { const e = document.querySelector('[data-parvisel-ref=\"" + std::string(ref) +
         "\"]'); if (!e) return null; " + std::string(body) + " })()";
}

}  // namespace

Status Browser::cdp_press_key(std::string_view name) {
  auto k = key_parts(name);
  if (!k)
    return fail("key is one of Enter, Tab, Escape, Backspace, Space, ArrowUp/Down/Left/Right, PageUp/Down, Home, End");
  auto down = cdp_call("Input.dispatchKeyEvent",
                       Json{{"type", k->text.empty() ? "rawKeyDown" : "keyDown"},
                            {"key", k->key},
                            {"code", k->code},
                            {"windowsVirtualKeyCode", k->windows_code},
                            {"text", k->text}},
                       5s);
  if (!down) return fail(down.error());
  auto up = cdp_call("Input.dispatchKeyEvent",
                     Json{{"type", "keyUp"}, {"key", k->key}, {"code", k->code}, {"windowsVirtualKeyCode", k->windows_code}},
                     5s);
  if (!up) return fail(up.error());
  return {};
}

Result<Json> Browser::act_click(const Json& args) {
  double x = -1;
  double y = -1;
  std::string label;
  const auto ref = json::string_at(args, "ref");
  const auto words = json::string_at(args, "text");
  if (ref && !blank(*ref)) {
    if (auto ok = parse_ref(*ref); !ok) return fail(ok.error());
    auto at = cdp_evaluate(by_ref(*ref,
                                  "e.scrollIntoView({block: 'center', inline: 'center'}); const b = "
                                  "e.getBoundingClientRect(); return {x: b.left + b.width / 2, y: b.top + b.height / 2};"));
    if (!at) return fail(at.error());
    if (at->is_null()) return fail(*ref + " is not on the page any more; take a new snapshot");
    x = number_at(*at, "x").value_or(0);
    y = number_at(*at, "y").value_or(0);
    label = *ref;
  } else if (words && !blank(*words)) {
    auto at = cdp_evaluate(find_by_text(text::trim(*words)));
    if (!at) return fail(at.error());
    if (auto error = json::string_at(*at, "error")) return fail(*error);
    x = number_at(*at, "x").value_or(0);
    y = number_at(*at, "y").value_or(0);
    label = json::string_at(*at, "name").value_or(*words);
  } else if (words || (number_at(args, "x") && number_at(args, "y"))) {
    x = number_at(args, "x").value_or(-1);
    y = number_at(args, "y").value_or(-1);
    auto size = cdp_evaluate("[innerWidth, innerHeight]");
    const double w = size && size->is_array() && size->size() == 2 && (*size)[0].is_number() ? (*size)[0].get<double>() : 0;
    const double h = size && size->is_array() && size->size() == 2 && (*size)[1].is_number() ? (*size)[1].get<double>() : 0;
    if (!(x >= 0 && x < w && y >= 0 && y < h))
      return fail("x and y are page coordinates inside the visible window (" + whole(w) + " by " + whole(h) +
                  "); scroll first, or click by text or ref");
    label = whole(x) + "," + whole(y);
  } else {
    return fail("click needs ref (e12, from the page you were given), or text (the words on it), or x and y");
  }
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    auto sent = cdp_call("Input.dispatchMouseEvent",
                         Json{{"type", type}, {"x", number_or_null(x)}, {"y", number_or_null(y)}, {"button", "left"}, {"clickCount", 1}},
                         5s);
    if (!sent) return fail(sent.error());
  }
  wait_for_load();
  return snapshot_result(Json{{"clicked", label}});
}

Result<Json> Browser::act_type(const Json& args) {
  const std::string ref = json::text_at(args, "ref");
  if (auto ok = parse_ref(ref); !ok) return fail(ok.error());
  auto info = describe(ref);
  if (!info) return fail(info.error());
  if (flag(*info, "secret", false))
    return fail("that field is for a password or card details; the agent never types there. Ask the owner to type it "
                "themselves.");
  const std::string typed = json::text_at(args, "text");
  if (typed.size() > TYPED_LIMIT) return fail("text to type is at most 100000 bytes");
  const bool clear = flag(args, "clear", true);
  auto focused = cdp_evaluate(by_ref(ref, std::string("e.scrollIntoView({block: 'center'}); e.focus(); if (") +
                                              (clear ? "true" : "false") +
                                              " && 'value' in e) { if (typeof e.select === 'function') e.select(); } "
                                              "return document.activeElement === e;"));
  if (!focused) return fail(focused.error());
  if (*focused != true) return fail(ref + " would not take the keyboard");
  auto inserted = cdp_call("Input.insertText", Json{{"text", typed}}, 5s);
  if (!inserted) return fail(inserted.error());
  if (flag(args, "submit", false)) {
    if (auto pressed = cdp_press_key("Enter"); !pressed) return fail(pressed.error());
    wait_for_load();
  }
  return snapshot_result(Json{{"typed_in", ref}});
}

Result<Json> Browser::act_press(const Json& args) {
  const std::string key = json::text_at(args, "key");
  if (auto pressed = cdp_press_key(key); !pressed) return fail(pressed.error());
  wait_for_load();
  return snapshot_result(Json{{"pressed", key}});
}

Result<Json> Browser::act_point(const Json& args) {
  if (flag(args, "clear", false)) {
    auto cleared = bar_evaluate("window.__parviselBar && window.__parviselBar.point({ clear: true })", 15s);
    if (!cleared) return fail(cleared.error());
    return Json{{"cleared", true}};
  }
  Json place;
  const auto ref = json::string_at(args, "ref");
  const auto words = json::string_at(args, "text");
  if (ref && !blank(*ref)) {
    if (auto ok = parse_ref(*ref); !ok) return fail(ok.error());
    // A secret field's value is never the name it is pointed at by.
    auto at = cdp_evaluate(by_ref(
        *ref,
        "e.scrollIntoView({block: 'center', inline: 'center'}); const b = e.getBoundingClientRect();"
        "const ac = String(e.getAttribute('autocomplete') || '').toLowerCase();"
        "const secret = String(e.type || '').toLowerCase() === 'password' || ['cc-', 'one-time-code', "
        "'new-password', 'current-password'].some(t => ac.includes(t));"
        "let name = ''; for (const c of [e.getAttribute('aria-label'), e.innerText, secret ? '' : e.value]) {"
        "const f = String(c == null ? '' : c).replace(/\\s+/g, ' ').trim(); if (f) { name = f; break; } }"
        "return {left: b.left, top: b.top, w: b.width, h: b.height, name: Array.from(name).slice(0, 80).join('')};"));
    if (!at) return fail(at.error());
    if (at->is_null()) return fail(*ref + " is not on the page any more; read the page again");
    place = *at;
  } else if (words && !blank(*words)) {
    auto at = cdp_evaluate(find_by_text(text::trim(*words)));
    if (!at) return fail(at.error());
    if (auto error = json::string_at(*at, "error")) return fail(point_miss_text(*error));
    place = *at;
  } else if (auto x = number_at(args, "x"), y = number_at(args, "y"); x && y) {
    auto size = cdp_evaluate("[document.documentElement.clientWidth, innerHeight]");
    const double w = size && size->is_array() && size->size() == 2 && (*size)[0].is_number() ? (*size)[0].get<double>() : 0;
    const double h = size && size->is_array() && size->size() == 2 && (*size)[1].is_number() ? (*size)[1].get<double>() : 0;
    if (!(*x >= 0 && *x < w && *y >= 0 && *y < h))
      return fail("x and y are page coordinates inside the visible window (" + whole(w) + " by " + whole(h) +
                  "); scroll first, or point by text or ref");
    place = Json{{"left", *x}, {"top", *y}, {"w", 0}, {"h", 0}, {"name", whole(*x) + "," + whole(*y)}};
  } else {
    return fail("point needs ref, text (the words on it) or x and y; note is what to say beside it");
  }
  const std::string note = first_chars(json::text_at(args, "note"), 240);
  double secs = number_at(args, "seconds").value_or(0);
  if (!(secs >= 0) || !std::isfinite(secs)) secs = 0;
  const Json mark{{"x", json::at_or_null(place, "left")}, {"y", json::at_or_null(place, "top")},
                  {"w", json::at_or_null(place, "w")},    {"h", json::at_or_null(place, "h")},
                  {"note", note},                         {"secs", secs}};
  auto shown = bar_evaluate("(() => { const m = " + json::dump(mark) +
                                "; const b = window.__parviselBar; if (!b || typeof b.point !== 'function') return false;"
                                " m.x += scrollX; m.y += scrollY; b.point(m); return true; })()",
                            15s);
  if (!shown || *shown != true)
    return fail("this page will not show a pointer (a browser page like the new tab page); open a website first");
  return Json{{"pointed_at", json::at_or_null(place, "name")},
              {"note", note},
              {"stay", secs > 0 ? whole(secs) + " seconds"
                                : "until the owner dismisses it, you point elsewhere, or the page changes"}};
}

Result<Json> Browser::act_console(const Json& args) {
  (void)wait_events(Clock::now() + 150ms);  // late output; a lost tab only ends the reading
  Json messages = Json::array();
  const size_t from = console_.size() > CONSOLE_GIVEN ? console_.size() - CONSOLE_GIVEN : 0;
  for (size_t i = from; i < console_.size(); ++i) messages.push_back(console_[i]);
  if (flag(args, "clear", false)) console_.clear();
  return Json{{"messages", std::move(messages)}};
}

Result<Json> Browser::act_eval(const Json& args) {
  const std::string expression = json::text_at(args, "expression");
  if (expression.size() > EVAL_LIMIT || blank(expression))
    return fail("eval needs an expression (at most 20000 characters)");
  // A script approved for one site does not follow a redirect elsewhere.
  if (auto site = json::string_at(args, "only_on")) {
    auto host = current_host();
    if (!host || *host != *site)
      return fail("the page is no longer on " + *site + ", where this script was approved; it did not run");
  }
  auto value = cdp_evaluate(expression);
  if (!value) return fail(value.error());
  const std::string text = json::dump(*value);
  if (text.size() <= EVAL_LIMIT) return Json{{"value", std::move(*value)}};
  return Json{{"value", std::string(text::cut_at_char_boundary(text, EVAL_LIMIT - 1)) + "\u2026"}};
}

Result<Json> Browser::act_cdp(const Json& args) {
  const std::string method(text::trim(json::text_at(args, "method")));
  if (method.find('.') == std::string::npos || method.size() > METHOD_LIMIT)
    return fail("cdp needs a method like Network.enable or Page.captureScreenshot");
  Json params = json::at_or_null(args, "params");
  if (!params.is_object()) params = Json::object();
  if (auto refused = cdp_gate_.admit(method, params)) return fail(*refused);
  if (const Json& events = json::at_or_null(args, "events"); events.is_array()) {
    watch_.clear();
    for (const Json& e : events) {
      const std::string* name = e.is_string() ? e.get_ptr<const std::string*>() : nullptr;
      if (name && !name->empty() && name->size() <= METHOD_LIMIT && watch_.size() < WATCH_KEPT) watch_.push_back(*name);
    }
  }
  auto answer = cdp_call(method, std::move(params), 30s);
  if (!answer) return fail(answer.error());
  cdp_gate_.answered(*answer);
  if (auto listen = json::as_u64(json::at_or_null(args, "listen_ms")); listen && *listen > 0) {
    const double ms = std::min(static_cast<double>(*listen), LISTEN_LIMIT_MS);
    (void)wait_events(Clock::now() + std::chrono::milliseconds(static_cast<long long>(ms)));  // ends the wait only
  }
  Json watching = Json::array();
  for (const std::string& w : watch_) watching.push_back(w);
  Json result{{"result", std::move(*answer)}, {"events", caught_.take()}, {"watching", std::move(watching)}};
  const std::string text = json::dump(result);
  if (text.size() <= CDP_RESULT_LIMIT) return result;
  return Json{{"truncated", true}, {"size", text.size()}, {"text", first_chars(text, CDP_RESULT_LIMIT)}};
}

}  // namespace parvisel::browser
