// Reading a page as numbered elements and text, and what one numbered element is.
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {
constexpr size_t kTextLimit = 12000;
constexpr auto kReadDeadline = 15s;
// How long a reading waits for the bar's world of a document that is replacing the last one.
constexpr auto kWorldWait = 2s;
constexpr auto kWorldRetry = 50ms;
constexpr std::string_view kGuardErased =
    "this page rewrote itself in a way that switched off the browser's checks on it; it was reloaded, and nothing was "
    "read or done. Read the page again";

bool world_pending(std::string_view error) {
  return error == "Cannot find context with specified id" || bar_missing(error);
}
// What the browser answers a reading that a new document cut short.
bool cut_by_navigation(std::string_view error) { return error == "Inspected target navigated or closed"; }
constexpr std::string_view kPageMoved = "the page went to a new document as it was read; read the page again";
}  // namespace

Status parse_ref(std::string_view ref) {
  bool ok = !ref.empty() && ref.size() <= 7 && ref[0] == 'e';
  for (size_t i = 1; ok && i < ref.size(); ++i) ok = ref[i] >= '0' && ref[i] <= '9';
  if (!ok) return fail("ref is like e12, from the latest snapshot");
  return {};
}

Result<Json> Browser::page_read(std::string_view expression, std::chrono::milliseconds deadline) {
  // A world the bar script never ran in (a page that replaced its first document in another
  // process) gets it, and with it the guard, before anything is read there.
  static constexpr std::string_view kNoGuard = "\u0001no guard";
  static constexpr std::string_view kErased = "\u0001guard erased";
  const std::string guarded = "(window.__parviselPage ? (window.__parviselPage.heldUnlessTold(" +
                              std::string(held_ ? "true" : "false") + "), window.__parviselPage.intact() ? (" +
                              std::string(expression) + ") : " + json::dump(Json(kErased)) +
                              ") : " + json::dump(Json(kNoGuard)) + ")";
  // A reload for a page that switched off the guard is under way or just done: whatever is read now
  // meets that reload.
  if (guard_reload_) return fail(guard_refusal(false).error());
  auto value = bar_evaluate(guarded, deadline);
  // A reload or a navigation drops the world; the new document's comes with its first events.
  for (const auto until = Clock::now() + kWorldWait; !value && world_pending(value.error()) && Clock::now() < until;) {
    PARVISEL_TRY(wait_events(Clock::now() + kWorldRetry));
    value = bar_evaluate(guarded, deadline);
  }
  if (value && *value == kErased) return fail(guard_refusal(true).error());
  if (!value && cut_by_navigation(value.error())) {
    drain_arrived();  // the bar's word that the guard was off comes before the reload that cut this
    return fail(guard_reload_ ? guard_refusal(false).error() : std::string(kPageMoved));
  }
  if (!value || *value != kNoGuard) return value;
  if (auto installed = bar_evaluate(scripts::kBar, deadline); !installed) return installed;
  value = bar_evaluate(guarded, deadline);
  if (value && *value == kNoGuard) return fail("the page is not ready for the agent yet; try again");
  return value;
}

Status Browser::guard_refusal(bool reload) {
  // The page rewrote its document, which drops every listener of the window, the guard's too; those
  // the page added since come first, so only a fresh document puts the guard first again. The refusal
  // comes once the reload is in: nothing the agent does next meets the old document, and whatever the
  // browser answers meanwhile is the reload's doing.
  if (reload && guard_reload_ != main_frame_documents_) {  // else the bar's word has it reloading already
    guard_reload_ = main_frame_documents_;
    (void)cdp_call("Page.reload", Json::object(), kReadDeadline);  // the refusal stands either way
  }
  const std::uint64_t from = guard_reload_.value_or(main_frame_documents_);
  for (const auto until = Clock::now() + kReadDeadline; main_frame_documents_ == from && Clock::now() < until;)
    if (!wait_events(Clock::now() + kWorldRetry)) break;
  wait_for_load();
  // The fresh document may have switched the guard off again meanwhile, and be reloading anew.
  if (guard_reload_ == from) guard_reload_.reset();
  return fail(std::string(kGuardErased));
}

bool guard_erased(std::string_view error) { return error == kGuardErased; }

Result<Json> Browser::page_snapshot() {
  // Read in the bar's world: the page's own scripts cannot change what the reading sees.
  auto value = page_read("window.__parviselPage.reader('snapshot', () => (" + std::string(scripts::kSnapshot) + "))()",
                         kReadDeadline);
  if (!value) return value;
  std::string text = json::text_at(*value, "text");
  const bool cut = text.size() > kTextLimit;
  if (cut) text = std::string(text::cut_at_char_boundary(text, kTextLimit));
  if (!held_) page_url_ = json::text_at(*value, "url");
  title_cache_.second = json::text_at(*value, "title");
  auto take = [&](std::string_view key) {
    return value->is_object() && value->contains(key) ? std::move((*value)[key]) : Json();
  };
  return Json{{"url", take("url")},
              {"title", take("title")},
              {"elements", take("elements")},
              {"text", std::move(text)},
              {"text_cut", cut}};
}

Json Browser::snapshot_result(Json result) {
  if (auto page = page_snapshot()) {
    result["page"] = std::move(*page);
    return result;
  }
  result["page"] = page_info();
  return result;
}

Result<Json> Browser::describe(std::string_view ref) {
  PARVISEL_TRY(parse_ref(ref));
  auto value = page_read("(" + std::string(scripts::kElementInfo) + ")(" + json::dump(Json(ref)) + ")", kReadDeadline);
  if (!value) return value;
  if (value->is_null()) return fail(std::string(ref) + " is not on the page any more; take a new snapshot");
  return value;
}

}  // namespace parvisel::browser
