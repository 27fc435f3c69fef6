// The agent's selectors and searches, answered as the page without the owner's control bar answers them.
// A selector is answered whole by the bar's world in one call (scripts/answers.js), which no script of
// the page can interleave, and its nodes are handed to the connection by their backend ids: the answer
// holds for the page as it stood then. A search stays the browser's own, checked in the bar's world just
// before: where the bar's place among the page's nodes changes what its reading as a selector or an
// XPath expression finds, it is refused; where that was found on a copy of the page, the page must not
// have changed by the time the search is read, else it is made again.
#include <algorithm>

#include "core/browser/browser.hpp"

namespace parvisel::browser {

namespace {

constexpr std::string_view kGroup = "parvisel-bar-answers";
// Tries at an answer, each made anew when the page changed under the last.
constexpr int kTries = 3;
// The status the bar's world opens an answer with: the browser answers itself (not a selector, or not a
// node to ask); a search found right on a copy of the page, which holds while the page stays as it was.
constexpr std::string_view kBrowserAnswers = "\u0001browser";
constexpr std::string_view kWatching = "\u0001watching";
constexpr std::string_view kSelect =
    "function (selector, all) { const a = window.__parviselAnswers; return a ? a.select(this, selector, all) : "
    "['\\u0001browser']; }";
constexpr std::string_view kSettled =
    "(() => { const a = window.__parviselAnswers; return !!a && a.searchSettled(); })()";

std::string refused(std::string_view method, std::string_view why) {
  return std::string(method) + " is refused: " + std::string(why);
}

std::string unchecked(std::string_view method, const std::string& why) {
  return refused(method, "it could not be checked against the owner's control bar (" + why + ")");
}

}  // namespace

std::optional<Result<Json>> Browser::bar_world_answer(std::string_view method, const Json& params,
                                                      std::chrono::milliseconds deadline) {
  if (method == "DOM.performSearch") return search_checked(params, deadline);
  if (method != "DOM.querySelector" && method != "DOM.querySelectorAll") return std::nullopt;
  auto answer = select_without_bar(method, params, deadline);
  if (!answer) return Result<Json>(fail(answer.error()));
  if (!*answer) return std::nullopt;
  return Result<Json>(std::move(**answer));
}

Result<std::optional<Json>> Browser::select_without_bar(std::string_view method, const Json& params,
                                                        std::chrono::milliseconds deadline) {
  const bool all = method == "DOM.querySelectorAll";
  const Json& selector = json::at_or_null(params, "selector");
  const auto world = bar_world();
  if (!world) return fail(unchecked(method, world.error()));
  if (!*world || !selector.is_string()) return std::optional<Json>();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    auto root = cdp_call(
        "DOM.resolveNode",
        Json{{"nodeId", json::at_or_null(params, "nodeId")}, {"executionContextId", **world}, {"objectGroup", kGroup}},
        deadline);
    const std::string object = root ? json::text_at(json::at_or_null(*root, "object"), "objectId") : "";
    // No such node, or one of a frame of another origin, where no script of the page can put the bar:
    // the browser answers.
    if (object.empty()) return std::optional<Json>();
    auto made = cdp_call("Runtime.callFunctionOn",
                         Json{{"objectId", object},
                              {"functionDeclaration", kSelect},
                              {"arguments", Json::array({Json{{"value", selector}}, Json{{"value", all}}})},
                              {"serializationOptions", node_list_serialization()}},
                         deadline);
    (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, deadline);  // only frees them
    if (!made) return fail(unchecked(method, made.error()));
    const Json& list = serialized_list(*made);
    if (json::find(*made, "exceptionDetails") || list.empty())
      return fail(unchecked(method, "the bar's world gave no answer"));
    const std::string status = json::text_at(list[0], "value");
    if (status == kBrowserAnswers) return std::optional<Json>();
    if (!status.empty()) return fail(refused(method, status));
    Json backends = Json::array();
    for (size_t i = 1; i < list.size(); ++i) {
      const auto backend = serialized_backend(list[i]);
      if (!backend) return fail(unchecked(method, "the bar's world named no node"));
      backends.push_back(*backend);
    }
    Json ids = Json::array();
    if (!backends.empty()) {
      auto pushed = cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", backends}}, deadline);
      if (!pushed) return fail(unchecked(method, pushed.error()));
      ids = json::at_or_null(*pushed, "nodeIds");
      // A node the page took out since the answer was made: it is made anew.
      if (!ids.is_array() || ids.size() != backends.size() ||
          std::any_of(ids.begin(), ids.end(), [](const Json& id) { return json::as_i64(id).value_or(0) <= 0; }))
        continue;
    }
    if (all) return std::optional<Json>(Json{{"nodeIds", std::move(ids)}});
    return std::optional<Json>(Json{{"nodeId", ids.empty() ? Json(0) : ids[0]}});
  }
  return fail(unchecked(method, "the page kept changing as it was answered"));
}

Result<Json> Browser::search_checked(const Json& params, std::chrono::milliseconds deadline) {
  constexpr std::string_view method = "DOM.performSearch";
  const std::string check = "(() => { const a = window.__parviselAnswers; return a ? a.searchCheck(" +
                            json::dump(Json(json::text_at(params, "query"))) + ") : ['']; })()";
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const auto world = bar_world();
    if (!world) return fail(unchecked(method, world.error()));
    std::string why;
    std::vector<std::int64_t> hidden;  // the page's nodes found only for the bar's place
    if (*world) {
      auto verdict = cdp_call("Runtime.evaluate",
                              Json{{"expression", check},
                                   {"contextId", **world},
                                   {"objectGroup", kGroup},
                                   {"serializationOptions", node_list_serialization()}},
                              deadline);
      (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, deadline);  // only frees them
      if (!verdict) return fail(unchecked(method, verdict.error()));
      const Json& list = serialized_list(*verdict);
      if (json::find(*verdict, "exceptionDetails") || list.empty())
        return fail(unchecked(method, "the bar's world gave no answer"));
      why = json::text_at(list[0], "value");
      for (size_t i = 1; i < list.size(); ++i)
        if (const auto backend = serialized_backend(list[i])) hidden.push_back(*backend);
    }
    if (!why.empty() && why != kWatching) return fail(refused(method, why));
    auto answer = PARVISEL_TRY(cdp_call(std::string(method), params, deadline));
    auto shown = search_without_bar(std::move(answer), hidden);
    if (!shown || why != kWatching) return shown;
    if (auto settled = bar_evaluate(kSettled, deadline); settled && *settled == true) return shown;
    // The page changed meanwhile: that search is dropped, and made anew.
    const std::string search = json::text_at(*shown, "searchId");
    bar_ledger_.forget_search(search);
    (void)cdp_call("DOM.discardSearchResults", Json{{"searchId", search}}, deadline);  // only frees them
  }
  return fail(refused(method,
                      "the page kept changing around the owner's control bar as it was searched, so its answer "
                      "could not be checked; ask again"));
}

}  // namespace parvisel::browser
