// The actions that act on the page and look inside it: click, type, press, point, console, eval, cdp.
#include <cmath>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr size_t kEvalLimit = 20000;
constexpr size_t kCdpResultLimit = 1000000;
constexpr size_t kWatchKept = 20;
constexpr size_t kMethodLimit = 120;
constexpr size_t kConsoleGiven = 100;
constexpr size_t kTypedLimit = 100000;
constexpr double kListenLimitMs = 15000;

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

std::string point_miss_text(std::string text) {
  const std::string from = "nothing clickable";
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 7))
    text.replace(at, from.size(), "nothing");
  return text;
}

// The scripts that find and check elements run in the bar's world (page_read): nothing the page
// replaced in its own world answers there, and the numbering and secret fields are kept there.
std::string find_by_text(std::string_view words) {
  return "(" + std::string(scripts::kFindByText) + ")(" + json::dump(Json(words)) + ")";
}

std::string element_of(std::string_view ref) {
  return "(window.__parviselPage && window.__parviselPage.element(" + json::dump(Json(ref)) + "))";
}

std::string by_ref(std::string_view ref, std::string_view body) {
  return "(() => { const page = window.__parviselPage; const e = " + element_of(ref) + "; if (!e) return null; " +
         std::string(body) + " })()";
}

std::string aim(std::string_view target, const Json& options) {
  return "(" + std::string(scripts::kAim) + ")(" + std::string(target) + ", " + json::dump(options) + ")";
}

std::string aim_at_words(std::string_view words) {
  return "(" + std::string(scripts::kFindByText) + ")(" + json::dump(Json(words)) + ", (e, name) => (" +
         std::string(scripts::kAim) + ")(e, {label: name, say: JSON.stringify(name), how: 'click'}))";
}

// What the guard in the page saw of the agent's input that was just sent. then: "keep" to ask again
// later, "again" to check the next input to the same element, "end" when this was the last. read: an
// answer came; same: from the document that was armed, still armed for this input.
struct Verdict {
  bool read = false;
  bool same = false;
  std::string first;  // "hit", "miss", or "" when nothing of the input reached the page
  std::string error;  // why there was no answer
};
enum class Sent { Click, Keys };

Verdict verdict_of(Browser& b, const std::string& token, std::string_view then) {
  auto v = b.page_read("window.__parviselPage.verdict(" + json::dump(Json(token)) + ", " + json::dump(Json(then)) + ")",
                       5s);
  if (!v) return {.error = v.error()};
  return {.read = true, .same = flag(*v, "same", false), .first = json::text_at(*v, "first")};
}

// Whether the input reached what was checked. An answer that cannot be read confirms nothing.
Status judged(const Verdict& v, std::string_view say, Sent sent, bool frame_ok) {
  const std::string what(say);
  if (!v.read && guard_erased(v.error)) return fail(v.error);
  if (!v.same)
    return fail(sent == Sent::Click ? "the page changed or stopped answering as the click meant for " + what +
                                          " was sent; it may or may not have landed. Read the page again"
                                    : "the page changed or stopped answering as the keys meant for " + what +
                                          " were sent; they may or may not have arrived. Read the page again");
  if (v.first == "hit" || (v.first.empty() && frame_ok)) return {};
  if (sent == Sent::Click)
    return fail(
        v.first == "miss"
            ? what + " moved or was covered as the click arrived; the page did not get the click. Read the page again"
            : "the click meant for " + what + " went into a frame over it; read the page again");
  return fail(v.first == "miss" ? "the page moved the keyboard away from " + what +
                                      " as the keys arrived; they were stopped. Read the page again"
                                : "the keys meant for " + what + " went into a frame; read the page again");
}

Status reached(Browser& b, const std::string& token, std::string_view say, Sent sent, bool frame_ok,
               std::string_view then) {
  if (token.empty()) return {};
  return judged(verdict_of(b, token, then), say, sent, frame_ok);
}

Result<Json> send_key(Browser& b, const KeyParts& k, std::string_view type, bool with_text) {
  Json event{{"type", type}, {"key", k.key}, {"code", k.code}, {"windowsVirtualKeyCode", k.windows_code}};
  if (with_text) event["text"] = k.text;
  return b.cdp_call("Input.dispatchKeyEvent", std::move(event), 5s);
}

// The Enter after typed keys, checked as a click's press is: its keydown is confirmed while the document
// that took it is surely still there, and only then comes the keypress that submits, so a keydown
// confirmed stands even when the Enter takes the page elsewhere. A page may leave on the keydown itself:
// a new document that began loading after it was sent, before it could be confirmed, is the Enter's own
// when the keys before it arrived.
Status enter_checked(Browser& b, const std::string& token, std::string_view ref, bool keys_before) {
  const KeyParts k = *key_parts("Enter");
  const std::uint64_t moves = b.main_frame_moves();
  if (auto down = send_key(b, k, "rawKeyDown", false); !down) {
    (void)reached(b, token, ref, Sent::Keys, true, "end");  // only ends the guard
    return fail(down.error());
  }
  const Verdict v = token.empty() ? Verdict{.read = true, .same = true, .first = "hit"} : verdict_of(b, token, "keep");
  if (!v.same && !guard_erased(v.error) && keys_before && b.main_frame_moves() != moves)
    return {};  // the rest of the key is not the new page's
  if (auto ok = judged(v, ref, Sent::Keys, false); !ok) {
    (void)reached(b, token, ref, Sent::Keys, true, "end");  // only ends the guard
    return ok;
  }
  auto typed = send_key(b, k, "char", true);
  auto up = typed ? send_key(b, k, "keyUp", false) : typed;
  (void)reached(b, token, ref, Sent::Keys, true, "end");  // the keydown was confirmed; only ends the guard
  if (!up) return fail(up.error());
  return {};
}

// Just before the press, the browser itself (not the page) says what takes a press at the point and
// what is drawn there over everything that lets clicks through: both must be the checked element.
Status still_there(Browser& b, double x, double y, std::string_view say) {
  const std::string what(say);
  // The browser finds nodes at a point only in a document it was asked for, and by the point's place
  // in the document: the window's point plus the scroll as it is now.
  (void)b.cdp_call("DOM.getDocument", Json{{"depth", 0}}, 5s);  // a failure shows in the next call
  auto metrics = b.cdp_call("Page.getLayoutMetrics", Json::object(), 5s);
  const Json& view = metrics ? json::at_or_null(*metrics, "cssVisualViewport") : Json();
  const double sx = number_at(view, "pageX").value_or(0), sy = number_at(view, "pageY").value_or(0);
  for (const bool drawn : {false, true}) {
    auto node = b.cdp_call("DOM.getNodeForLocation",
                           Json{{"x", static_cast<long long>(std::floor(x + sx))},
                                {"y", static_cast<long long>(std::floor(y + sy))},
                                {"includeUserAgentShadowDOM", false},
                                {"ignorePointerEventsNone", drawn}},
                           5s);
    const auto id = node ? json::as_i64(json::at_or_null(*node, "backendNodeId")) : std::nullopt;
    if (!id)
      return fail("what lies at " + what +
                  " could not be checked just before the press; the click was not sent. Read the page again");
    auto under = b.bar_call_on(
        *id,
        std::string("function () { return window.__parviselPage ? window.__parviselPage.under(this, ") +
            (drawn ? "true" : "false") + ") : ''; }",
        5s);
    const std::string got = under && under->is_string() ? under->get<std::string>() : "";
    if (got == "hit" || (drawn && (got == "ours" || got == "faint"))) continue;
    if (got == "ours")
      return fail(
          what +
          " is under the owner's control bar; the agent never clicks there. Scroll it clear of the bar, or ask the owner to move the bar");
    return fail(
        what +
        " was covered just before the press (by something drawn over it or a frame); the click was not sent. Read the page again");
  }
  return {};
}

// The window's inner size [w, h] as the page's own scripts cannot fake it.
std::pair<double, double> window_size(Browser& b, std::string_view expression) {
  auto size = b.page_read(expression, 5s);
  const double w = size && size->is_array() && size->size() == 2 && (*size)[0].is_number() ? (*size)[0].get<double>()
                                                                                           : 0;
  const double h = size && size->is_array() && size->size() == 2 && (*size)[1].is_number() ? (*size)[1].get<double>()
                                                                                           : 0;
  return {w, h};
}

}  // namespace

Status Browser::cdp_press_key(std::string_view name) {
  auto k = key_parts(name);
  if (!k)
    return fail("key is one of Enter, Tab, Escape, Backspace, Space, ArrowUp/Down/Left/Right, PageUp/Down, Home, End");
  auto down = send_key(*this, *k, k->text.empty() ? "rawKeyDown" : "keyDown", true);
  if (!down) return fail(down.error());
  auto up = send_key(*this, *k, "keyUp", false);
  if (!up) return fail(up.error());
  return {};
}

Result<Json> Browser::act_click(const Json& args) {
  // The target is checked as the owner sees it (drawn, inside the window, enabled, taking the click
  // at its middle, clear of the bar) and the guard in the page then holds the click to it.
  std::string expression;
  std::string label;
  std::string say;
  const auto ref = json::string_at(args, "ref");
  const auto words = json::string_at(args, "text");
  if (ref && !blank(*ref)) {
    PARVISEL_TRY(parse_ref(*ref));
    expression = aim(element_of(*ref), Json{{"label", *ref}, {"how", "click"}});
    label = say = *ref;
  } else if (words && !blank(*words)) {
    expression = aim_at_words(text::trim(*words));
    label = *words;
  } else if (words || (number_at(args, "x") && number_at(args, "y"))) {
    const double x = number_at(args, "x").value_or(-1);
    const double y = number_at(args, "y").value_or(-1);
    const auto [w, h] = window_size(*this, "[innerWidth, innerHeight]");
    if (!(x >= 0 && x < w && y >= 0 && y < h))
      return fail("x and y are page coordinates inside the visible window (" + whole(w) + " by " + whole(h) +
                  "); scroll first, or click by text or ref");
    label = say = whole(x) + "," + whole(y);
    expression = aim(json::dump(Json{{"x", x}, {"y", y}}), Json{{"label", label}, {"how", "click"}});
  } else {
    return fail("click needs ref (e12, from the page you were given), or text (the words on it), or x and y");
  }
  auto at = PARVISEL_TRY(page_read(expression, 15s));
  if (at.is_null()) return fail(label + " is not on the page any more; take a new snapshot");
  if (auto error = json::string_at(at, "error")) return fail(*error);
  if (say.empty()) {
    label = json::string_at(at, "label").value_or(label);
    say = json::dump(Json(label));
  }
  const double x = number_at(at, "x").value_or(0);
  const double y = number_at(at, "y").value_or(0);
  const std::string token = json::text_at(at, "token");
  const bool frame_ok = flag(at, "frame", false);
  const auto mouse = [&](const char* type) {
    return cdp_call(
        "Input.dispatchMouseEvent",
        Json{{"type", type}, {"x", number_or_null(x)}, {"y", number_or_null(y)}, {"button", "left"}, {"clickCount", 1}},
        5s);
  };
  // The page hears the pointer arrive before the press and may change what lies there: the check
  // comes after the move.
  auto moved = mouse("mouseMoved");
  Status ready = moved ? Status{} : Status(fail(moved.error()));
  if (ready && !token.empty()) ready = still_there(*this, x, y, say);
  if (!ready) {
    (void)reached(*this, token, say, Sent::Click, true, "end");  // only ends the guard
    return fail(ready.error());
  }
  auto pressed = mouse("mousePressed");
  // Read while the document that took the press is surely still there: a press confirmed here stands
  // even when the click then takes the page elsewhere.
  Status down = pressed ? reached(*this, token, say, Sent::Click, frame_ok, "keep") : Status(fail(pressed.error()));
  auto released = mouse("mouseReleased");
  if (!down) {
    (void)reached(*this, token, say, Sent::Click, true, "end");  // only ends the guard
    return fail(down.error());
  }
  if (!released) {
    (void)reached(*this, token, say, Sent::Click, true, "end");  // only ends the guard
    return fail(released.error());
  }
  (void)reached(*this, token, say, Sent::Click, true, "end");  // the press was confirmed; only ends the guard
  wait_for_load();
  return snapshot_result(Json{{"clicked", label}});
}

Result<Json> Browser::act_type(const Json& args) {
  const std::string ref = json::text_at(args, "ref");
  PARVISEL_TRY(parse_ref(ref));
  auto info = PARVISEL_TRY(describe(ref));
  if (flag(info, "secret", false))
    return fail(
        "that field is for a password or card details; the agent never types there. Ask the owner to type it "
        "themselves.");
  const std::string typed = json::text_at(args, "text");
  if (typed.size() > kTypedLimit) return fail("text to type is at most 100000 bytes");
  const bool clear = flag(args, "clear", true);
  const bool submit = flag(args, "submit", false);
  auto focused = PARVISEL_TRY(
      page_read(aim(element_of(ref), Json{{"label", ref}, {"how", "type"}, {"clear", clear}}), 15s));
  if (focused.is_null()) return fail(ref + " would not take the keyboard");
  if (auto error = json::string_at(focused, "error")) return fail(*error);
  const std::string token = json::text_at(focused, "token");
  auto inserted = cdp_call("Input.insertText", Json{{"text", typed}}, 5s);
  if (!inserted) {
    (void)reached(*this, token, ref, Sent::Keys, true, "end");  // only ends the guard
    return fail(inserted.error());
  }
  if (!typed.empty()) {
    if (auto typed_in = reached(*this, token, ref, Sent::Keys, false, submit ? "again" : "end"); !typed_in) {
      // The guard was kept for the Enter that is not sent now; while it holds, no press on the bar counts.
      if (submit) (void)reached(*this, token, ref, Sent::Keys, true, "end");  // only ends the guard
      return fail(typed_in.error());
    }
  }
  if (submit) {
    PARVISEL_TRY(enter_checked(*this, token, ref, !typed.empty()));
    wait_for_load();
  } else if (typed.empty()) {
    (void)reached(*this, token, ref, Sent::Keys, true, "end");  // nothing was sent: only ends the guard
  }
  return snapshot_result(Json{{"typed_in", ref}});
}

Result<Json> Browser::act_press(const Json& args) {
  const std::string key = json::text_at(args, "key");
  PARVISEL_TRY(cdp_press_key(key));
  wait_for_load();
  return snapshot_result(Json{{"pressed", key}});
}

Result<Json> Browser::act_point(const Json& args) {
  if (flag(args, "clear", false)) {
    // A page without the bar has no mark to clear.
    auto cleared = bar_evaluate("window.__parviselBar && window.__parviselBar.point({ clear: true })", 15s);
    if (!cleared && !bar_missing(cleared.error())) return fail(cleared.error());
    return Json{{"cleared", true}};
  }
  Json place;
  const auto ref = json::string_at(args, "ref");
  const auto words = json::string_at(args, "text");
  if (ref && !blank(*ref)) {
    PARVISEL_TRY(parse_ref(*ref));
    // A secret field's value is never the name it is pointed at by.
    auto at = page_read(
        by_ref(
            *ref,
            "e.scrollIntoView({block: 'center', inline: 'center'}); const b = e.getBoundingClientRect();"
            "const kind = page.kind(e); const hold = page.withholding();"
            "let name = ''; for (const c of [e.getAttribute('aria-label'), kind && typeof e.value !== 'string' ? '' : "
            "e.innerText, kind ? '' : e.value]) {"
            "const f = String(hold(c) == null ? '' : hold(c)).replace(/\\s+/g, ' ').trim(); if (f) { name = f; break; } }"
            "return {left: b.left, top: b.top, w: b.width, h: b.height, name: Array.from(name).slice(0, 80).join('')};"),
        15s);
    if (!at) return fail(at.error());
    if (at->is_null()) return fail(*ref + " is not on the page any more; read the page again");
    place = *at;
  } else if (words && !blank(*words)) {
    auto at = PARVISEL_TRY(page_read(find_by_text(text::trim(*words)), 15s));
    if (auto error = json::string_at(at, "error")) return fail(point_miss_text(*error));
    place = at;
  } else if (auto x = number_at(args, "x"), y = number_at(args, "y"); x && y) {
    const auto [w, h] = window_size(*this, "[document.documentElement.clientWidth, innerHeight]");
    if (!(*x >= 0 && *x < w && *y >= 0 && *y < h))
      return fail("x and y are page coordinates inside the visible window (" + whole(w) + " by " + whole(h) +
                  "); scroll first, or point by text or ref");
    place = Json{{"left", *x}, {"top", *y}, {"w", 0}, {"h", 0}, {"name", whole(*x) + "," + whole(*y)}};
  } else {
    return fail("point needs ref, text (the words on it) or x and y; note is what to say beside it");
  }
  const std::string note(text::first_chars(json::text_at(args, "note"), 240));
  double secs = number_at(args, "seconds").value_or(0);
  if (!(secs >= 0) || !std::isfinite(secs)) secs = 0;
  const Json mark{{"x", json::at_or_null(place, "left")},
                  {"y", json::at_or_null(place, "top")},
                  {"w", json::at_or_null(place, "w")},
                  {"h", json::at_or_null(place, "h")},
                  {"note", note},
                  {"secs", secs}};
  auto shown = bar_evaluate(
      "(() => { const m = " + json::dump(mark) +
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
  const size_t from = console_.size() > kConsoleGiven ? console_.size() - kConsoleGiven : 0;
  for (size_t i = from; i < console_.size(); ++i) messages.push_back(console_[i]);
  if (flag(args, "clear", false)) console_.clear();
  return Json{{"messages", std::move(messages)}};
}

Result<Json> Browser::act_eval(const Json& args) {
  const std::string expression = json::text_at(args, "expression");
  if (expression.size() > kEvalLimit || blank(expression))
    return fail("eval needs an expression (at most 20000 characters)");
  // A script approved for one site does not follow a redirect elsewhere.
  if (auto site = json::string_at(args, "only_on")) {
    auto host = current_host();
    if (!host || *host != *site)
      return fail("the page is no longer on " + *site + ", where this script was approved; it did not run");
  }
  auto value = PARVISEL_TRY(cdp_evaluate(expression));
  const std::string text = json::dump(value);
  if (text.size() <= kEvalLimit) return Json{{"value", std::move(value)}};
  return Json{{"value", std::string(text::cut_at_char_boundary(text, kEvalLimit - 1)) + "\u2026"}};
}

Result<Json> Browser::act_cdp(const Json& args) {
  const std::string method(text::trim(json::text_at(args, "method")));
  if (method.find('.') == std::string::npos || method.size() > kMethodLimit)
    return fail("cdp needs a method like Network.enable or Page.captureScreenshot");
  Json params = json::at_or_null(args, "params");
  if (!params.is_object()) params = Json::object();
  if (auto refused = cdp_gate_.admit(method, params)) return fail(*refused);
  PARVISEL_TRY(bar_out_of_params(method, params));
  if (const Json& events = json::at_or_null(args, "events"); events.is_array()) {
    watch_.clear();
    for (const Json& e : events) {
      const std::string* name = e.is_string() ? e.get_ptr<const std::string*>() : nullptr;
      if (name && !name->empty() && name->size() <= kMethodLimit && watch_.size() < kWatchKept) watch_.push_back(*name);
    }
  }
  // Switching a log on hands again what the page logged before: judged line by line as it comes.
  replaying_ = method == "Log.enable" || method == "Runtime.enable";
  search_range_without_bar(method, params);
  // Selectors and searches are answered as the page without the owner's bar answers them.
  std::optional<Result<Json>> own = bar_world_answer(method, params, limits_.cdp_wait);
  auto answer = own ? std::move(*own) : cdp_call(method, params, limits_.cdp_wait);
  replaying_ = false;
  if (!answer) return fail(answer.error());
  std::unordered_set<std::string> bar_objects;
  Json shown = own ? std::move(*answer)
                   : PARVISEL_TRY(answer_without_bar(method, params, std::move(*answer), bar_objects));
  cdp_gate_.answered(shown, bar_objects);
  if (auto listen = json::as_u64(json::at_or_null(args, "listen_ms")); listen && *listen > 0) {
    const double ms = std::min(static_cast<double>(*listen), kListenLimitMs);
    const std::chrono::milliseconds listening(static_cast<long long>(ms));
    // The time the agent asked to listen comes on top of the command's deadline, not out of its checks.
    if (action_until_) *action_until_ += listening;
    (void)wait_events(Clock::now() + listening);  // ends the wait only
  }
  Json watching = Json::array();
  for (const std::string& w : watch_) watching.push_back(w);
  Json result{
      {"result", std::move(shown)}, {"events", events_without_bar(caught_.take())}, {"watching", std::move(watching)}};
  const std::string text = json::dump(result);
  if (text.size() <= kCdpResultLimit) return result;
  return Json{{"truncated", true}, {"size", text.size()}, {"text", text::first_chars(text, kCdpResultLimit)}};
}

}  // namespace parvisel::browser
