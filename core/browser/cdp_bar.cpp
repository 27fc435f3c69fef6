// The owner's control bar and the agent's own DevTools commands: no node of the bar, or of its host and
// pointer marks, is named by a command the agent sends, nor shown or named by what comes back. Both are
// asked of the bar's own world, which the page cannot touch: trees are cut by the list of the nodes in
// the bar now, read once a command's nodes are known (so a node drawn meanwhile is in it); a node named
// alone is judged there too, as the bar remembers every node it drew, also those a later drawing
// replaced, which the browser may still name.
#include <algorithm>
#include <map>

#include "core/browser/browser.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto kCheck = 5000ms;
// Answers and events may name many nodes: a deadline for checking them all.
constexpr auto kCheckMany = 30000ms;
constexpr std::string_view kGroup = "parvisel-bar-nodes";
constexpr std::string_view kListBar =
    "(() => { const p = window.__parviselPage; return p && typeof p.ourNodes === 'function' ? p.ourNodes() : []; })()";
// Nodes judged in one call of the bar's world.
constexpr std::size_t kJudgedAtOnce = 500;
constexpr std::string_view kDrewIt =
    "function (...nodes) { const p = window.__parviselPage; return nodes.map((n) => !!p && typeof p.isOurs === "
    "'function' && p.isOurs(n)); }";
constexpr std::string_view kHoldsBar =
    "function () { const p = window.__parviselPage; return !!p && typeof p.holdsOurs === 'function' && "
    "p.holdsOurs(this); }";

CdpCommand describing(std::string_view key, Json id) { return {"DOM.describeNode", Json{{key, std::move(id)}}}; }

std::optional<std::int64_t> described_backend(const Result<Json>& described) {
  if (!described) return std::nullopt;
  return json::as_i64(json::at_or_null(json::at_or_null(*described, "node"), "backendNodeId"));
}

std::string withheld(std::string_view method) {
  return std::string(method) +
         " ran, but its answer is withheld: it would show the owner's control bar, which the agent may not reach";
}

// A node an event names by a number that no longer names anything, as the event is about its going.
bool gone_in(std::string_view method, std::string_view key) {
  return (method == "DOM.childNodeRemoved" && key == "nodeId") ||
         (method == "DOM.shadowRootPopped" && key == "rootId") ||
         (method == "DOM.pseudoElementRemoved" && key == "pseudoElementId");
}

}  // namespace

Result<std::optional<std::int64_t>> Browser::bar_world() {
  const std::set<std::int64_t> contexts = bar_contexts();
  // Without the bar's world in the tab, the bar was never drawn there.
  if (contexts.empty()) return std::optional<std::int64_t>();
  std::string last;
  // The newest world is the current document's; one left from an earlier document only fails.
  for (auto c = contexts.rbegin(); c != contexts.rend(); ++c) {
    auto probe = cdp_call("Runtime.evaluate", Json{{"expression", "1"}, {"contextId", *c}}, kCheck);
    if (probe && !json::find(*probe, "exceptionDetails")) return std::optional<std::int64_t>(*c);
    last = probe ? "the bar's world did not answer" : probe.error();
  }
  return fail(last);
}

Result<NodeSet> Browser::bar_nodes() {
  const auto world = PARVISEL_TRY(bar_world());
  if (!world) return NodeSet{};
  auto listed = cdp_call("Runtime.evaluate",
                         Json{{"expression", kListBar}, {"contextId", *world}, {"objectGroup", kGroup}}, kCheck);
  const std::string list = listed ? json::text_at(json::at_or_null(*listed, "result"), "objectId") : "";
  auto items = list.empty()
                   ? fail(listed ? "the bar's nodes could not be listed" : listed.error())
                   : cdp_call("Runtime.getProperties", Json{{"objectId", list}, {"ownProperties", true}}, kCheck);
  std::vector<CdpCommand> describes;
  if (items)
    for (const Json& p : json::at_or_null(*items, "result"))
      if (const Json& v = json::at_or_null(p, "value"); json::text_at(v, "subtype") == "node")
        describes.push_back(
            {"DOM.describeNode", Json{{"objectId", json::text_at(v, "objectId")}, {"depth", -1}, {"pierce", true}}});
  auto trees = cdp_calls(describes, kCheck);
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!items) return fail(items.error());
  NodeSet nodes;
  for (const Result<Json>& tree : trees) {
    if (!tree) return fail(tree.error());
    add_described(json::at_or_null(*tree, "node"), nodes);
  }
  return nodes;
}

Result<std::vector<std::optional<bool>>> Browser::bar_drew(const std::vector<Json>& nodes) {
  std::vector<std::optional<bool>> out(nodes.size());
  if (nodes.empty()) return out;
  const auto world = PARVISEL_TRY(bar_world());
  if (!world) return std::vector<std::optional<bool>>(nodes.size(), false);
  std::vector<CdpCommand> resolves;
  for (const Json& n : nodes) {
    Json params = n;
    params["executionContextId"] = *world;
    params["objectGroup"] = kGroup;
    resolves.push_back({"DOM.resolveNode", std::move(params)});
  }
  const auto objects = cdp_calls(resolves, kCheckMany);
  std::vector<size_t> resolved;
  Json arguments = Json::array();
  for (size_t i = 0; i < objects.size(); ++i)
    if (auto id = objects[i] ? json::string_at(json::at_or_null(*objects[i], "object"), "objectId") : std::nullopt) {
      resolved.push_back(i);
      arguments.push_back(Json{{"objectId", *id}});
    }
  Status judged;
  for (size_t from = 0; from < resolved.size() && judged; from += kJudgedAtOnce) {
    const size_t to = std::min(resolved.size(), from + kJudgedAtOnce);
    Json some(arguments.begin() + static_cast<std::ptrdiff_t>(from),
              arguments.begin() + static_cast<std::ptrdiff_t>(to));
    auto answer = cdp_call("Runtime.callFunctionOn",
                           Json{{"functionDeclaration", kDrewIt},
                                {"executionContextId", *world},
                                {"arguments", std::move(some)},
                                {"returnByValue", true}},
                           kCheck);
    const Json& verdicts = answer ? json::at_or_null(json::at_or_null(*answer, "result"), "value") : Json();
    if (!answer || !verdicts.is_array() || verdicts.size() != to - from) {
      judged = fail(answer ? "the bar's world gave no verdict" : answer.error());
      break;
    }
    for (size_t k = from; k < to; ++k) out[resolved[k]] = verdicts[k - from] == true;
  }
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!judged) return fail(judged.error());
  return out;
}

Status Browser::bar_out_of_params(std::string_view method, const Json& params) {
  const std::string m(method);
  std::vector<std::string> names;
  std::vector<Json> nodes;
  for (const auto& p : params.items()) {
    if (p.key() == "backendNodeId" || p.key() == "backendNodeIds") {
      for (const Json& id : p.value().is_array() ? p.value() : Json::array({p.value()})) {
        names.push_back(p.key());
        nodes.push_back(Json{{"backendNodeId", id}});
      }
    } else if (p.key() == "nodeId") {
      names.push_back(p.key());
      nodes.push_back(Json{{"nodeId", p.value()}});
    }
  }
  // With shadow trees the markup of a node shows all it holds: the bar's inside too.
  const bool whole_tree = method == "DOM.getOuterHTML" && json::at_or_null(params, "includeShadowDOM") == true;
  if (nodes.empty() && !whole_tree) return {};
  const auto unchecked = [&](const std::string& why) {
    return fail(m + " is refused: it could not be checked against the owner's control bar (" + why + ")");
  };
  auto drew = bar_drew(nodes);
  if (!drew) return unchecked(drew.error());
  for (size_t i = 0; i < nodes.size(); ++i)
    if ((*drew)[i] == true)
      return fail(m + " is refused: " + names[i] + " names the owner's control bar, which the agent may not reach");
  if (!whole_tree) return {};
  // A number or object that names no node fails the command itself.
  const char* key = params.contains("nodeId") ? "nodeId" : "objectId";
  const auto tree = described_backend(cdp_call("DOM.describeNode", Json{{key, json::at_or_null(params, key)}}, kCheck));
  if (!tree) return {};
  auto holds = bar_call_on(*tree, kHoldsBar, kCheck);
  if (!holds && !bar_missing(holds.error())) return unchecked(holds.error());
  if (holds && *holds == true)
    return fail(m +
                " is refused: that node holds the owner's control bar, whose inside the agent may not see; ask "
                "without includeShadowDOM, or for a part of the page that does not hold the bar");
  return {};
}

Result<Json> Browser::answer_without_bar(std::string_view method, const Json& params, Json answer,
                                         std::unordered_set<std::string>& bar_objects) {
  if (!may_name_nodes(answer)) return answer;
  const auto unchecked = [&](const std::string& why) {
    return fail(std::string(method) +
                " ran, but its answer is withheld: it could not be checked against the owner's control bar (" + why +
                ")");
  };
  const std::vector<NodeMention> mentions = node_mentions(answer);
  const std::vector<std::string> objects = node_objects(answer);
  std::vector<CdpCommand> describes;
  for (const std::string& o : objects) describes.push_back(describing("objectId", o));
  const auto described = cdp_calls(describes, kCheckMany);
  std::vector<Json> nodes;
  for (const NodeMention& n : mentions) nodes.push_back(Json{{"nodeId", n.id}});
  for (const auto& d : described) nodes.push_back(Json{{"backendNodeId", described_backend(d).value_or(0)}});
  auto drew = bar_drew(nodes);
  if (!drew) return unchecked(drew.error());
  // Listed once the nodes of the answer are known: a node the bar drew meanwhile is among them.
  auto bar = bar_nodes();
  if (!bar) return unchecked(bar.error());
  std::set<std::int64_t> bar_ids;
  for (size_t i = 0; i < mentions.size(); ++i)
    if ((*drew)[i] == true) bar_ids.insert(mentions[i].id);
  // An object that cannot be told apart is kept back all the same.
  for (size_t i = 0; i < objects.size(); ++i)
    if ((*drew)[mentions.size() + i] != false) bar_objects.insert(objects[i]);
  if (cut_bar_nodes(answer, BarRefs{*bar, bar_objects}) == Cut::Whole) return fail(withheld(method));
  if (bar_ids.empty()) return answer;
  // The host matches selectors like any element of the page: found, it is left out.
  if (method == "DOM.querySelectorAll" || method == "DOM.getSearchResults") {
    Json& ids = answer["nodeIds"];
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const Json& id) { return json::as_i64(id) && bar_ids.contains(*json::as_i64(id)); }),
              ids.end());
    return answer;
  }
  if (method == "DOM.querySelector") {
    // The first match that is the page's own, as if the bar were not there.
    auto all = PARVISEL_TRY(cdp_call("DOM.querySelectorAll", params, kCheckMany));
    const Json& ids = json::at_or_null(all, "nodeIds");
    std::vector<Json> found;
    for (const Json& id : ids) found.push_back(Json{{"nodeId", id}});
    auto judged = bar_drew(found);
    if (!judged) return unchecked(judged.error());
    answer["nodeId"] = 0;
    for (size_t i = 0; i < found.size(); ++i)
      if ((*judged)[i] == false) {
        answer["nodeId"] = ids[i];
        break;
      }
    return answer;
  }
  return fail(withheld(method));
}

Json Browser::events_without_bar(Json events) {
  if (!events.is_array() || !may_name_nodes(events)) return events;
  std::map<std::int64_t, size_t> asked;  // node id -> its place among the nodes judged
  std::vector<Json> nodes;
  for (const Json& e : events)
    for (const NodeMention& n : node_mentions(json::at_or_null(e, "params")))
      if (asked.emplace(n.id, nodes.size()).second) nodes.push_back(Json{{"nodeId", n.id}});
  const auto drew = bar_drew(nodes);
  const auto bar = drew ? bar_nodes() : fail(drew.error());
  const std::unordered_set<std::string> no_objects;
  Json out = Json::array();
  for (Json& e : events) {
    Json& params = e["params"];
    if (!may_name_nodes(params)) {
      out.push_back(std::move(e));
      continue;
    }
    // What cannot be checked, or names a node of the bar or one that is no longer there, is not handed on.
    if (!bar) continue;
    const std::string method = json::text_at(e, "method");
    bool keep = true;
    for (const NodeMention& n : node_mentions(params)) {
      const std::optional<bool> ours = (*drew)[asked[n.id]];
      if (ours ? *ours : !gone_in(method, n.key)) keep = false;
    }
    // A tree handed on under no node of the page.
    for (const char* key : {"parentId", "parentNodeId", "hostId"})
      if (const Json* parent = json::find(params, key); parent && json::as_i64(*parent) == 0) keep = false;
    if (keep && cut_bar_nodes(params, BarRefs{*bar, no_objects}) != Cut::Whole) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace parvisel::browser
