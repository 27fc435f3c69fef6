// The agent's selectors and searches, answered as the page without the owner's control bar answers them.
// A selector that weighs no neighbour or content finds the bar's nodes only as themselves: the browser
// answers it, less the bar's nodes as the bar's world lists them. Any other is answered whole by the
// bar's world in one call (scripts/answers.js), which no script of the page can interleave, and its nodes
// handed to the connection by their backend ids: the answer holds for the page as it stood then. Calls
// that wait on nothing else go out together. A search stays the browser's own, checked in the bar's world
// just before: where the bar's place among the page's nodes changes what its reading as a selector or an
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
// node to ask); the selector weighs neighbours or content (else the browser answers, less the bar's
// nodes that follow); the node asked from is the bar's; a search found right on a copy of the page,
// which holds while the page stays as it was.
constexpr std::string_view kBrowserAnswers = "\u0001browser";
constexpr std::string_view kWeighed = "\u0001weighed";
constexpr std::string_view kOurs = "\u0001ours";
constexpr std::string_view kWatching = "\u0001watching";
constexpr std::string_view kAnswer =
    "function (selector, all) { const a = window.__parviselAnswers; return a ? a.answer(this, selector, all) : "
    "['\\u0001browser']; }";
constexpr std::string_view kFindable =
    "(() => { const a = window.__parviselAnswers; return a ? a.ourFindable() : []; })()";
// true, false, or null where the guard is not there to tell.
constexpr std::string_view kIsOurs =
    "function () { const p = window.__parviselPage; return p ? p.isOurs(this) : null; }";
constexpr std::string_view kSettled =
    "(() => { const a = window.__parviselAnswers; return !!a && a.searchSettled(); })()";

std::string refused(std::string_view method, std::string_view why) {
  return std::string(method) + " is refused: " + std::string(why);
}

std::string unchecked(std::string_view method, const std::string& why) {
  return refused(method, "it could not be checked against the owner's control bar (" + why + ")");
}

std::string names_bar(std::string_view method) {
  return refused(method, "nodeId names the owner's control bar, which the agent may not reach");
}

std::vector<std::int64_t> connection_ids(const Result<Json>& pushed) {
  std::vector<std::int64_t> ids;
  if (pushed)
    for (const Json& id : json::at_or_null(*pushed, "nodeIds"))
      if (const auto n = json::as_i64(id); n && *n > 0) ids.push_back(*n);
  return ids;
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
  const Json& selector = json::at_or_null(params, "selector");
  const std::set<std::int64_t> contexts = bar_contexts();
  // Without the bar's world in the tab, the bar was never drawn there.
  if (contexts.empty() || !selector.is_string()) return std::optional<Json>();
  const std::string plan = "(() => { const a = window.__parviselAnswers; return a ? a.plan(" + json::dump(selector) +
                           ") : ['\\u0001browser', '']; })()";
  const CdpCommand own{std::string(method), params};
  const CdpCommand release{"Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}};
  // The document the agent was handed is never the bar's; any other node asked from is judged before the
  // browser is asked.
  const auto asked_from = json::as_i64(json::at_or_null(params, "nodeId"));
  const bool judge = !asked_from || !document_node_ || *asked_from != *document_node_;
  std::string last;
  // The newest world is the current document's; one left from an earlier document only fails.
  for (auto world = contexts.rbegin(); world != contexts.rend(); ++world) {
    // Together: the plan, the browser's own answer or the node asked from in the bar's world, and the
    // bar's findable nodes as last listed, by the connection's ids now.
    std::vector<CdpCommand> first{
        {"Runtime.evaluate", Json{{"expression", plan}, {"contextId", *world}, {"returnByValue", true}}}};
    first.push_back(judge ? CdpCommand{"DOM.resolveNode", Json{{"nodeId", json::at_or_null(params, "nodeId")},
                                                               {"executionContextId", *world},
                                                               {"objectGroup", kGroup}}}
                          : own);
    const bool known = !findable_backends_.empty();
    if (known) first.push_back({"DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", findable_backends_}}});
    auto told = cdp_calls(first, deadline);
    const Json& planned = told[0] ? json::at_or_null(json::at_or_null(*told[0], "result"), "value") : Json();
    const std::string root = judge && told[1] ? json::text_at(json::at_or_null(*told[1], "object"), "objectId") : "";
    if (!told[0] || json::find(*told[0], "exceptionDetails") || !planned.is_array() || planned.size() != 2) {
      last = told[0] ? "the bar's world gave no plan" : told[0].error();
      if (!root.empty()) (void)cdp_call(release.method, release.params, deadline);  // only frees them
      continue;
    }
    if (planned[0] == std::string(kWeighed)) {
      if (!root.empty()) (void)cdp_call(release.method, release.params, deadline);  // only frees them
      return weighed_without_bar(method, params, *world, deadline);
    }
    // A node the bar's world cannot reach is gone, or in a frame of another origin, where no script of
    // the page can put the bar.
    if (!root.empty()) {
      auto judged = cdp_calls({{"Runtime.callFunctionOn",
                                Json{{"objectId", root}, {"functionDeclaration", kIsOurs}, {"returnByValue", true}}},
                               release},
                              deadline);
      const Json& ours = judged[0] ? json::at_or_null(json::at_or_null(*judged[0], "result"), "value") : Json();
      if (!judged[0] || !ours.is_boolean()) return fail(unchecked(method, judged[0] ? "no guard" : judged[0].error()));
      if (ours == true) return fail(names_bar(method));
    }
    auto answer = PARVISEL_TRY(judge ? cdp_call(method, params, deadline) : std::move(told[1]));
    const Json& found = json::at_or_null(answer, method == "DOM.querySelectorAll" ? "nodeIds" : "nodeId");
    if (found.is_array() ? found.empty() : json::as_i64(found).value_or(0) <= 0) return std::optional<Json>(answer);
    // The bar's findable nodes listed afresh, where they are not those last numbered.
    const std::string key = planned[1].is_string() ? planned[1].get<std::string>() : "";
    Result<Json> numbered = known ? std::move(told.back()) : Result<Json>(Json::object());
    if (key != findable_key_) {
      auto listed = cdp_calls({{"Runtime.evaluate", Json{{"expression", kFindable},
                                                         {"contextId", *world},
                                                         {"objectGroup", kGroup},
                                                         {"serializationOptions", node_list_serialization()}}},
                               release},
                              deadline);
      if (!listed[0] || json::find(*listed[0], "exceptionDetails"))
        return fail(unchecked(method, listed[0] ? "the bar's world gave no list" : listed[0].error()));
      Json backends = Json::array();
      for (const Json& entry : serialized_list(*listed[0]))
        if (const auto backend = serialized_backend(entry)) backends.push_back(*backend);
      findable_key_ = key;
      findable_backends_ = backends;
      numbered = backends.empty() ? Result<Json>(Json::object())
                                  : cdp_call("DOM.pushNodesByBackendIdsToFrontend",
                                             Json{{"backendNodeIds", std::move(backends)}}, deadline);
    }
    if (!numbered) return fail(unchecked(method, numbered.error()));
    const std::vector<std::int64_t> ids = connection_ids(numbered);
    bar_ledger_.note_ids(ids);
    return raw_without_bar(method, params, std::move(answer), NodeSet(ids.begin(), ids.end()), deadline);
  }
  return fail(unchecked(method, last));
}

Result<std::optional<Json>> Browser::raw_without_bar(std::string_view method, const Json& params, Json answer,
                                                     const NodeSet& bar, std::chrono::milliseconds deadline) {
  const auto ours = [&](const Json& id) { return bar.contains(json::as_i64(id).value_or(0)); };
  if (method == "DOM.querySelectorAll") {
    Json& found = answer["nodeIds"];
    found.erase(std::remove_if(found.begin(), found.end(), ours), found.end());
  } else if (ours(json::at_or_null(answer, "nodeId"))) {
    // The first that is the page's own.
    auto every = PARVISEL_TRY(cdp_call("DOM.querySelectorAll", params, deadline));
    answer["nodeId"] = 0;
    for (const Json& id : json::at_or_null(every, "nodeIds"))
      if (!ours(id)) {
        answer["nodeId"] = id;
        break;
      }
  }
  return std::optional<Json>(std::move(answer));
}

Result<std::optional<Json>> Browser::weighed_without_bar(std::string_view method, const Json& params,
                                                         std::int64_t world, std::chrono::milliseconds deadline) {
  const bool all = method == "DOM.querySelectorAll";
  for (int attempt = 0; attempt < kTries; ++attempt) {
    auto root = cdp_call(
        "DOM.resolveNode",
        Json{{"nodeId", json::at_or_null(params, "nodeId")}, {"executionContextId", world}, {"objectGroup", kGroup}},
        deadline);
    const std::string object = root ? json::text_at(json::at_or_null(*root, "object"), "objectId") : "";
    // No such node, or one of a frame of another origin, where no script of the page can put the bar:
    // the browser answers.
    if (object.empty()) return std::optional<Json>();
    auto made = cdp_call(
        "Runtime.callFunctionOn",
        Json{{"objectId", object},
             {"functionDeclaration", kAnswer},
             {"arguments", Json::array({Json{{"value", json::at_or_null(params, "selector")}}, Json{{"value", all}}})},
             {"serializationOptions", node_list_serialization()}},
        deadline);
    (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, deadline);  // only frees them
    if (!made) return fail(unchecked(method, made.error()));
    const Json& list = serialized_list(*made);
    if (json::find(*made, "exceptionDetails") || list.empty())
      return fail(unchecked(method, "the bar's world gave no answer"));
    const std::string status = json::text_at(list[0], "value");
    if (status == kBrowserAnswers) return std::optional<Json>();
    if (status == kOurs) return fail(names_bar(method));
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
