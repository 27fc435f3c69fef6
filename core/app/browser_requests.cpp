// The agent's requests for the lent browser: described, checked against what the owner lent and
// allowed, then run at once or asked.
#include "core/app/app.hpp"
#include "core/app/capability.hpp"
#include "core/browser/address.hpp"
#include "core/policy/hint.hpp"
#include "core/util/text.hpp"

namespace parvisel::app {

namespace {

// Serves only the refusal text for an unknown action. What is accepted is decided by the branches
// in browser_request, so a new action has to be added in both places.
constexpr std::string_view kActions =
    "open, snapshot, click, type, press, back, tabs, switch_tab, console, eval, "
    "screenshot, cdp, point";

// A value of the wrong type counts as missing and gives the fallback, but an empty string is kept
// as it is.
std::string text_or(const Json& args, std::string_view key, std::string_view fallback) {
  const Json& v = json::at_or_null(args, key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

// A part of a preview that is cut says so, so the owner never approves more than the card shows unawares.
// Only previews: a description or an address read by a program must stay a plain prefix of the real one.
std::string cut(std::string_view text, std::size_t n) {
  const std::string_view kept = text::first_chars(text, n);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + text::left_out_note(text.size() - kept.size());
}

// site becomes the Pending's root, which browser_run uses to tie an approved script to one host.
// preview stays empty for actions that what already describes in full.
struct Described {
  std::string what;
  std::string preview;
  std::optional<std::string> site;
};

}  // namespace

// Tells whether an action may run without asking. One that belongs to a capability needs that
// capability at Allowed or already in capabilities; one that belongs to none needs only the
// browser to be lent.
bool App::browser_level(std::string_view action) const {
  if (auto cap = capability_of(action))
    return browser.level(cap->name) == Level::Allowed || capabilities.contains(std::string(cap->name));
  return browser.enabled;
}

// The first match wins, so the order picks the reason the agent hears. An empty by marks a stop
// that turn_away reports as a failure; a filled one makes it a refusal in that name.
std::optional<App::BrowserStop> App::browser_gate(const Pending& p) const {
  if (!browser.enabled) return BrowserStop{"the owner has not lent a browser (parvisel browser on)", "policy"};
  if (auto by = paused_by()) return BrowserStop{std::string(kPausedText), std::string(*by)};
  if (site_signin->on()) return BrowserStop{std::string(kSigningIn), ""};
  if (auto cap = capability_of(json::text_at(p.args, "action")); cap && browser.level(cap->name) == Level::Off)
    return BrowserStop{
        "the owner has switched off " + std::string(cap->label) + " for the browser in Parvisel's Settings", "policy"};
  return std::nullopt;
}

void App::turn_away(const Pending& p, const BrowserStop& stop) {
  if (stop.by.empty())
    fail(p.id, tool_word(p.tool), p.what, stop.why);
  else
    refuse(p.id, tool_word(p.tool), p.what, stop.why, stop.by);
}

void App::browser_request(std::string id, const Json& args, std::uint64_t deadline_ms) {
  const auto deadline = deadline_after(Clock::now(), deadline_ms);
  const std::string action = json::text_at(args, "action");
  Described d;
  // The default site is the host of the last known page, taken when the request arrives. It stays
  // empty when no page address is known or the address has no host.
  d.site = last_page_address.empty() ? std::nullopt : browser::host_of(last_page_address);
  const std::string host_or_browser = d.site ? *d.site : "the browser";

  if (action == "cdp") {
    const std::string method = text_or(args, "method", "?");
    d.what = "use DevTools: " + std::string(text::first_chars(method, 120));
    const Json& params = json::at_or_null(args, "params");
    const std::string params_text = params.is_object() ? cut(json::dump(params, 2), 4000) : "";
    std::string watch;
    if (const Json& events = json::at_or_null(args, "events"); events.is_array()) {
      std::string joined;
      for (const Json& e : events) {
        if (!e.is_string()) continue;
        if (!joined.empty()) joined += ", ";
        joined += e.get<std::string>();
      }
      watch = "\nwatch events: " + joined;
    }
    d.preview = cut(method, 120) + " " + params_text + watch;
  } else if (action == "type") {
    const std::string ref = text::shown_name(text_or(args, "ref", "?"));
    d.what = "type into " + ref + " in the browser";
    const Json& submit = json::at_or_null(args, "submit");
    d.preview = "type " + policy::quoted_form(cut(text_or(args, "text", ""), 200)) + " into " + ref +
                (submit.is_boolean() && submit.get<bool>() ? " and press Enter" : "");
  } else if (action == "eval") {
    d.what = "run a script in " + host_or_browser;
    d.preview = "$ " + cut(text_or(args, "expression", ""), 4000);
  } else if (action == "screenshot") {
    d.what = "take a screenshot of " + host_or_browser;
  } else if (action == "open") {
    // The address is checked before browser_gate, so a bad one is refused as such even while no
    // browser is lent.
    auto url = browser::web_url(text_or(args, "url", ""));
    if (!url) {
      // Dumps the raw JSON value rather than text, so a url that is missing or not a string can
      // still be shown.
      refuse(id, "browser", "open " + text::shown_name(json::dump(json::at_or_null(args, "url"))), url.error(),
             "policy");
      return;
    }
    d.what = "open " + text::shown_name(*url) + " in the browser";
    d.preview = "open " + *url;
    // The site is the one being opened, not the page being left.
    d.site = browser::host_of(*url);
  } else if (action == "snapshot" || action == "click" || action == "press" || action == "back" || action == "tabs" ||
             action == "switch_tab" || action == "console" || action == "point") {
    // ref wins over key when both are strings. The trailing space belongs to target, so with
    // neither, "back" reads "back in the browser" with a single space.
    std::string target;
    if (const Json& ref = json::at_or_null(args, "ref"); ref.is_string())
      target = text::shown_name(ref.get<std::string>()) + " ";
    else if (const Json& key = json::at_or_null(args, "key"); key.is_string())
      target = text::shown_name(key.get<std::string>()) + " ";
    d.what = action + " " + target + "in the browser";
  } else {
    refuse(id, "browser", "browser " + text::shown_name(action),
           "unknown browser action; one of " + std::string(kActions), "policy");
    return;
  }

  // id and the parts of d are moved from here on; later steps must read them through p.
  Pending p{.id = std::move(id),
            .tool = Tool::Browser,
            .what = std::move(d.what),
            .preview = std::move(d.preview),
            .root = std::move(d.site),
            .args = args,
            .deadline = deadline};
  // Comes before the level check, so an allowed capability can't get round a pause, a sign-in or a
  // browser that isn't lent.
  if (auto stop = browser_gate(p)) {
    turn_away(p, *stop);
    return;
  }
  if (browser_level(action)) {
    // Changes only the reason handed to execute, not whether the action runs.
    const bool reading = action == "snapshot" || action == "tabs" || action == "console";
    execute(std::move(p), reading ? "reading the browser" : "browsing together");
    return;
  }
  if (!room_for(p)) return;
  // Logged before enqueue, which takes p by move and would leave p.what unusable.
  log_line("? " + agent + " wants to " + p.what);
  enqueue(std::move(p));
  bar("waiting");
}

void App::set_page(std::string_view url, std::string_view title) {
  std::optional<std::pair<std::string, std::string>> next;
  if (!url.empty() && url != "about:blank") next.emplace(text::first_chars(url, 2000), text::first_chars(title, 300));
  // Compares the shortened forms, so a change beyond the first 2000 of the address or 300 of the
  // title publishes nothing. An empty address or about:blank clears the page.
  if (next == page) return;
  page = std::move(next);
  publish();
}

}  // namespace parvisel::app
