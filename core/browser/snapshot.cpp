// Reading a page as numbered elements and text, and what one numbered element is.
#include "core/browser/browser.hpp"
#include "core/browser/page_scripts.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

namespace {
constexpr size_t TEXT_LIMIT = 12000;
}

Status parse_ref(std::string_view ref) {
  bool ok = !ref.empty() && ref.size() <= 7 && ref[0] == 'e';
  for (size_t i = 1; ok && i < ref.size(); ++i) ok = ref[i] >= '0' && ref[i] <= '9';
  if (!ok) return fail("ref is like e12, from the latest snapshot");
  return {};
}

Result<Json> Browser::page_snapshot() {
  auto value = cdp_evaluate(scripts::SNAPSHOT);
  if (!value) return value;
  std::string text = json::text_at(*value, "text");
  const bool cut = text.size() > TEXT_LIMIT;
  if (cut) text = std::string(text::cut_at_char_boundary(text, TEXT_LIMIT));
  if (!held_) page_url_ = json::text_at(*value, "url");
  title_cache_.second = json::text_at(*value, "title");
  return Json{{"url", json::at_or_null(*value, "url")},
              {"title", json::at_or_null(*value, "title")},
              {"elements", json::at_or_null(*value, "elements")},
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
  if (auto ok = parse_ref(ref); !ok) return fail(ok.error());
  auto value = cdp_evaluate("(" + std::string(scripts::ELEMENT_INFO) + ")(" + json::dump(Json(ref)) + ")");
  if (!value) return value;
  if (value->is_null()) return fail(std::string(ref) + " is not on the page any more; take a new snapshot");
  return value;
}

}  // namespace parvisel::browser
