// The owner's control bar and the agent's own DevTools commands: no node of the bar, or of its host and
// pointer marks, is named by a command the agent sends, nor shown or named by what comes back. Both are
// asked of the bar's own world, which the page cannot touch. A node named alone in a command is judged
// there, as the bar remembers every node it drew, also those a later drawing replaced. What comes back is
// judged by the bar's nodes as they are once it has come (so a node drawn meanwhile is among them), in a
// fixed number of calls however many nodes it names: trees by the backend ids of the bar's nodes, node
// ids by the ids the connection gives them, objects by the backend ids the page's world gives them. What
// is left tells the page as it would be without the bar, and agrees with itself: counts of children
// leave the bar's out, a search counts the page's own results, a node put in after one of the bar's is
// told after the page's node before it; selectors and searches are answered in the bar's world
// (cdp_bar_select.cpp).
#include <algorithm>
#include <map>

#include "core/browser/browser.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto kCheck = 5000ms;
// Answers and events may name many nodes: a deadline for checking them all.
constexpr auto kCheckMany = 30000ms;
constexpr std::string_view kGroup = "parvisel-bar-nodes";
// Each of the bar's nodes followed by the node that holds it (null for none) and whether it is in the
// document.
constexpr std::string_view kListBar =
    "(() => { const p = window.__parviselPage; const ours = p && typeof p.ourNodes === 'function' ? p.ourNodes() : "
    "[]; return ours.flatMap((n) => [n, n.parentNode, n.isConnected]); })()";
// Nodes judged in one call of the bar's world.
constexpr std::size_t kJudgedAtOnce = 500;
constexpr std::string_view kDrewIt =
    "function (...nodes) { const p = window.__parviselPage; return nodes.map((n) => !!p && typeof p.isOurs === "
    "'function' && p.isOurs(n)); }";
// Each node object it is called with, as a list: serialized deep, each gives its backend id.
constexpr std::string_view kListed = "function (...nodes) { return nodes; }";
// The nodes that hold or held a node of the bar, each followed by its count of children now, without
// the bar's.
constexpr std::string_view kHeldCounts =
    "(() => { const a = window.__parviselAnswers; return a ? a.heldCounts() : []; })()";
// Each of the bar's closed trees opens with this comment (scripts/bar.js): markup holding it shows the
// bar's inside.
constexpr std::string_view kInsideMark = "<!--parvisel-bar-inside-->";

std::optional<std::int64_t> place_of(const Json& property) {
  return text::whole_int64(json::text_at(property, "name"));
}

std::string withheld(std::string_view method) {
  return std::string(method) +
         " ran, but its answer is withheld: it would show the owner's control bar, which the agent may not reach";
}

std::string withheld_unchecked(std::string_view method, const std::string& why) {
  return std::string(method) +
         " ran, but its answer is withheld: it could not be checked against the owner's control bar (" + why + ")";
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

Result<BarTrees> Browser::bar_nodes() {
  const auto world = PARVISEL_TRY(bar_world());
  if (!world) return BarTrees{};
  auto listed = cdp_call("Runtime.evaluate",
                         Json{{"expression", kListBar}, {"contextId", *world}, {"objectGroup", kGroup}}, kCheck);
  const std::string list = listed ? json::text_at(json::at_or_null(*listed, "result"), "objectId") : "";
  auto items = list.empty()
                   ? fail(listed ? "the bar's nodes could not be listed" : listed.error())
                   : cdp_call("Runtime.getProperties", Json{{"objectId", list}, {"ownProperties", true}}, kCheck);
  std::map<std::int64_t, Json> listed_at;  // place in the list -> the value there
  if (items)
    for (const Json& p : json::at_or_null(*items, "result"))
      if (const auto place = place_of(p)) listed_at[*place] = json::at_or_null(p, "value");
  std::vector<CdpCommand> describes;
  struct Described {
    bool holder;  // of a node that holds one of the bar's
    bool in_document;
  };
  std::vector<Described> described;
  for (const auto& [place, v] : listed_at) {
    if (json::text_at(v, "subtype") != "node") continue;
    const bool holder = place % 3 == 1;
    Json params{{"objectId", json::text_at(v, "objectId")}};
    if (!holder) {
      params["depth"] = -1;
      params["pierce"] = true;
    }
    describes.push_back({"DOM.describeNode", std::move(params)});
    const auto flag = listed_at.find(place - place % 3 + 2);
    described.push_back({holder, flag != listed_at.end() && json::at_or_null(flag->second, "value") == true});
  }
  auto trees = cdp_calls(describes, kCheck);
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!items) return fail(items.error());
  BarTrees bar;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (!trees[i]) return fail(trees[i].error());
    const Json& node = json::at_or_null(*trees[i], "node");
    if (!described[i].holder) {
      add_described(node, bar.nodes);
      if (described[i].in_document) add_described(node, bar.in_document);
    } else if (auto id = json::as_i64(json::at_or_null(node, "backendNodeId"))) {
      ++bar.held[*id];
    }
  }
  return bar;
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
  // A selector's node is judged where the selector is answered, in the same step (cdp_bar_select.cpp).
  if (method == "DOM.querySelector" || method == "DOM.querySelectorAll") return {};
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
  if (nodes.empty()) return {};
  auto drew = bar_drew(nodes);
  if (!drew)
    return fail(m + " is refused: it could not be checked against the owner's control bar (" + drew.error() + ")");
  for (size_t i = 0; i < nodes.size(); ++i)
    if ((*drew)[i] == true)
      return fail(m + " is refused: " + names[i] + " names the owner's control bar, which the agent may not reach");
  return {};
}

Result<NodeSet> Browser::bar_node_ids(const BarTrees& bar) {
  NodeSet ids;
  // A tree out of the document would be given new numbers at each push, and told whole: only the nodes
  // the connection can already hold are asked for.
  if (bar.in_document.empty()) return ids;
  Json backends = Json::array();
  for (std::int64_t id : bar.in_document) backends.push_back(id);
  auto pushed = PARVISEL_TRY(
      cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", std::move(backends)}}, kCheckMany));
  std::vector<std::int64_t> list;
  for (const Json& id : json::at_or_null(pushed, "nodeIds"))
    if (const auto n = json::as_i64(id); n && *n > 0) list.push_back(*n);
  bar_ledger_.note_ids(list);
  return NodeSet(list.begin(), list.end());
}

Result<std::vector<std::optional<std::int64_t>>> Browser::page_object_backends(
    const std::vector<std::string>& objects) {
  std::vector<std::optional<std::int64_t>> out(objects.size());
  if (objects.empty()) return out;
  Json arguments = Json::array();
  for (const std::string& o : objects) arguments.push_back(Json{{"objectId", o}});
  auto listed = cdp_call("Runtime.callFunctionOn",
                         Json{{"objectId", objects.front()},
                              {"functionDeclaration", kListed},
                              {"arguments", std::move(arguments)},
                              {"objectGroup", kGroup},
                              {"serializationOptions", node_list_serialization()}},
                         kCheckMany);
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!listed) return fail(listed.error());
  const Json& list = serialized_list(*listed);
  if (json::find(*listed, "exceptionDetails") || list.size() != objects.size())
    return fail("the page's world did not list its nodes");
  for (size_t i = 0; i < list.size(); ++i) out[i] = serialized_backend(list[i]);
  return out;
}

Result<Json> Browser::answer_without_bar(std::string_view method, const Json& params, Json answer,
                                         std::unordered_set<std::string>& bar_objects) {
  if (method == "DOM.performSearch") return search_without_bar(std::move(answer));
  if (method == "DOM.discardSearchResults") bar_ledger_.forget_search(json::text_at(params, "searchId"));
  // With shadow trees the markup of a node shows all it holds: the bar's inside too, wherever a script
  // put its host as the markup was made.
  if (method == "DOM.getOuterHTML" && json::at_or_null(params, "includeShadowDOM") == true &&
      json::text_at(answer, "outerHTML").find(kInsideMark) != std::string::npos)
    return fail(std::string(method) +
                " is refused: that node holds the owner's control bar, whose inside the agent may not see; ask "
                "without includeShadowDOM, or for a part of the page that does not hold the bar");
  if (const BarLedger::Search* search = method == "DOM.getSearchResults"
                                            ? bar_ledger_.search(json::text_at(params, "searchId"))
                                            : nullptr;
      search && answer.contains("nodeIds") && answer["nodeIds"].is_array()) {
    // Asked from the place of the agent's first result on: the bar's among them go.
    const std::int64_t from = json::as_i64(json::at_or_null(params, "fromIndex")).value_or(0);
    Json kept = Json::array();
    for (size_t k = 0; k < answer["nodeIds"].size(); ++k)
      if (!std::binary_search(search->bar_places.begin(), search->bar_places.end(),
                              from + static_cast<std::int64_t>(k)))
        kept.push_back(answer["nodeIds"][k]);
    answer["nodeIds"] = std::move(kept);
  }
  if (!may_name_nodes(answer)) return answer;
  const auto unchecked = [&](const std::string& why) { return fail(withheld_unchecked(method, why)); };
  const std::vector<NodeMention> mentions = node_mentions(answer);
  const std::vector<std::string> objects = node_objects(answer);
  // Listed once the nodes of the answer are known: a node the bar drew meanwhile is among them.
  auto bar = bar_nodes();
  if (!bar) return unchecked(bar.error());
  if (!mentions.empty())
    if (auto ids = bar_node_ids(*bar); !ids) return unchecked(ids.error());
  std::set<std::int64_t> bar_ids;
  std::vector<std::int64_t> cut_ids;
  for (const NodeMention& n : mentions)
    if (bar_ledger_.bar_id(n.id)) {
      bar_ids.insert(n.id);
      cut_ids.push_back(n.id);
    }
  // An object that cannot be told apart is kept back all the same.
  const auto backends = page_object_backends(objects);
  for (size_t i = 0; i < objects.size(); ++i)
    if (!backends || !(*backends)[i] || bar->nodes.contains(*(*backends)[i])) bar_objects.insert(objects[i]);
  const BarRefs refs{bar->nodes, bar->held, bar_objects};
  if (method == "DOM.getDocument") {
    const Json& root = json::at_or_null(answer, "root");
    document_node_ = json::as_i64(json::at_or_null(root, "nodeId"));
    follow_children(json::as_i64(json::at_or_null(root, "nodeId")).value_or(0), json::at_or_null(root, "children"),
                    refs, true, bar_ledger_);
  }
  const Cut cut = cut_bar_nodes(answer, refs, &cut_ids);
  bar_ledger_.note_ids(cut_ids);
  if (cut == Cut::Whole) return fail(withheld(method));
  if (bar_ids.empty()) return answer;
  // The host matches selectors like any element of the page: found, it is left out.
  if (method == "DOM.querySelectorAll" || method == "DOM.getSearchResults") {
    Json& ids = answer["nodeIds"];
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const Json& id) { return json::as_i64(id) && bar_ids.contains(*json::as_i64(id)); }),
              ids.end());
    return answer;
  }
  return fail(withheld(method));
}

Result<Json> Browser::search_without_bar(Json answer, const std::vector<std::int64_t>& hidden) {
  const std::string search = json::text_at(answer, "searchId");
  const std::int64_t total = json::as_i64(json::at_or_null(answer, "resultCount")).value_or(0);
  if (search.empty() || total <= 0) return answer;
  const auto unchecked = [](const std::string& why) { return fail(withheld_unchecked("DOM.performSearch", why)); };
  auto bar = bar_nodes();
  if (!bar) return unchecked(bar.error());
  if (bar->nodes.empty()) return answer;
  // The bar's nodes, and the page's hidden, by the connection's own ids, to find them among the results.
  auto bar_ids = bar_node_ids(*bar);
  if (!bar_ids) return unchecked(bar_ids.error());
  if (!hidden.empty()) {
    auto pushed = cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", hidden}}, kCheckMany);
    if (!pushed) return unchecked(pushed.error());
    for (const Json& id : json::at_or_null(*pushed, "nodeIds"))
      if (const auto n = json::as_i64(id); n && *n > 0) bar_ids->insert(*n);
  }
  auto found = cdp_call("DOM.getSearchResults", Json{{"searchId", search}, {"fromIndex", 0}, {"toIndex", total}},
                        kCheckMany);
  if (!found) return unchecked(found.error());
  std::vector<std::int64_t> places;
  std::int64_t place = 0;
  for (const Json& id : json::at_or_null(*found, "nodeIds")) {
    if (const auto n = json::as_i64(id); n && bar_ids->contains(*n)) places.push_back(place);
    ++place;
  }
  answer["resultCount"] = total - static_cast<std::int64_t>(places.size());
  bar_ledger_.note_search(search, total, std::move(places));
  return answer;
}

void Browser::search_range_without_bar(std::string_view method, Json& params) const {
  if (method != "DOM.getSearchResults") return;
  const BarLedger::Search* search = bar_ledger_.search(json::text_at(params, "searchId"));
  const auto from = json::as_i64(json::at_or_null(params, "fromIndex"));
  const auto to = json::as_i64(json::at_or_null(params, "toIndex"));
  if (!search || !from || !to) return;
  const auto [first, end] = search_range(*search, *from, *to);
  params["fromIndex"] = first;
  params["toIndex"] = end;
}

Json Browser::events_without_bar(Json events) {
  if (!events.is_array() || !may_name_nodes(events)) return events;
  auto bar = bar_nodes();
  if (bar)
    if (auto ids = bar_node_ids(*bar); !ids) bar = fail(ids.error());
  // Read once for the whole batch: the page's node before each one put in after a node of the bar, and
  // the count of children now of each node that holds or held one.
  const auto befores = bar ? page_nodes_before(events, bar->nodes) : std::map<size_t, std::int64_t>();
  const bool counts_told = std::any_of(events.begin(), events.end(), [](const Json& e) {
    return json::text_at(e, "method") == "DOM.childNodeCountUpdated";
  });
  const auto counts_now = bar && counts_told ? held_counts_now() : fail("not read");
  const std::unordered_set<std::string> no_objects;
  Json out = Json::array();
  for (size_t k = 0; k < events.size(); ++k) {
    Json& e = events[k];
    Json& params = e["params"];
    if (!may_name_nodes(params)) {
      out.push_back(std::move(e));
      continue;
    }
    // What cannot be checked, or names a node of the bar, is not handed on.
    if (!bar) continue;
    const std::string method = json::text_at(e, "method");
    const BarRefs refs{bar->nodes, bar->held, no_objects};
    const bool inserted = method == "DOM.childNodeInserted";
    const bool removal = method == "DOM.childNodeRemoved";
    const std::int64_t parent = json::as_i64(json::at_or_null(params, "parentNodeId")).value_or(0);
    const std::int64_t previous = json::as_i64(json::at_or_null(params, "previousNodeId")).value_or(0);
    const std::int64_t removed = json::as_i64(json::at_or_null(params, "nodeId")).value_or(0);
    // Where the ledger follows the parent's children, it tells what the agent was shown of them as the
    // browser told this, whatever the page did since.
    const auto shown_before = inserted ? bar_ledger_.shown_up_to(parent, previous) : std::nullopt;
    const auto removed_shown = removal ? bar_ledger_.shown(parent, removed) : std::nullopt;
    bool keep = true;
    std::vector<std::int64_t> cut_ids;
    for (const NodeMention& n : node_mentions(params)) {
      const bool ours = bar_ledger_.bar_id(n.id);
      if (ours) cut_ids.push_back(n.id);
      if (n.key == "previousNodeId" && shown_before) {
        params["previousNodeId"] = *shown_before;
        continue;
      }
      if (n.key == "nodeId" && removed_shown) {
        keep = keep && *removed_shown;
        continue;
      }
      if (!ours) continue;
      // Elsewhere the page's node put in after one of the bar's goes after the page's own node before it
      // as the page stands now; one gone again since is not told.
      if (inserted && n.key == "previousNodeId")
        if (const auto before = befores.find(k); before != befores.end()) {
          params["previousNodeId"] = before->second;
          continue;
        }
      keep = false;
    }
    // A tree handed on under no node of the page.
    for (const char* key : {"parentId", "parentNodeId", "hostId"})
      if (const Json* under = json::find(params, key); under && json::as_i64(*under) == 0) keep = false;
    // A count told without its children, of a node that holds or held one of the bar's, is told as it is
    // now, without the bar's.
    if (keep && method == "DOM.childNodeCountUpdated") {
      if (!counts_now)
        keep = false;
      else if (const auto now = counts_now->find(json::as_i64(json::at_or_null(params, "nodeId")).value_or(0));
               now != counts_now->end())
        params["childNodeCount"] = now->second;
    }
    if (method == "DOM.setChildNodes")
      follow_children(json::as_i64(json::at_or_null(params, "parentId")).value_or(0), json::at_or_null(params, "nodes"),
                      refs, keep, bar_ledger_);
    if (inserted) follow_inserted(parent, previous, json::at_or_null(params, "node"), refs, keep, bar_ledger_);
    if (removal) bar_ledger_.told_removed(parent, removed);
    const bool whole = keep && cut_bar_nodes(params, refs, &cut_ids) == Cut::Whole;
    bar_ledger_.note_ids(cut_ids);
    if (keep && !whole) out.push_back(std::move(e));
  }
  return out;
}

void Browser::node_ids_anew() {
  bar_ledger_.reset();
  document_node_.reset();
  findable_key_.clear();
  findable_backends_ = Json::array();
  // Caught by the old numbering, they would name other nodes by the new one, the bar's among them.
  caught_.drop_if(may_name_nodes);
}

std::map<size_t, std::int64_t> Browser::page_nodes_before(const Json& events, const NodeSet& bar) {
  std::map<std::int64_t, Result<Json>> parents;  // node id -> described with its children, as it is now
  std::map<size_t, std::int64_t> backends;        // event -> backend id of the page's node before, 0 for none
  for (size_t k = 0; k < events.size(); ++k) {
    const Json& e = events[k];
    const Json& params = json::at_or_null(e, "params");
    const auto previous = json::as_i64(json::at_or_null(params, "previousNodeId"));
    if (json::text_at(e, "method") != "DOM.childNodeInserted" || !previous || !bar_ledger_.bar_id(*previous)) continue;
    const std::int64_t parent = json::as_i64(json::at_or_null(params, "parentNodeId")).value_or(0);
    auto at = parents.find(parent);
    if (at == parents.end())
      at = parents.emplace(parent, cdp_call("DOM.describeNode", Json{{"nodeId", parent}, {"depth", 1}}, kCheck)).first;
    const auto node = json::as_i64(json::at_or_null(json::at_or_null(params, "node"), "backendNodeId"));
    if (!node || !at->second) continue;
    // Gone again since, it is not found: its insertion is not told.
    std::int64_t before = 0;
    for (const Json& child : json::at_or_null(json::at_or_null(*at->second, "node"), "children")) {
      const auto id = json::as_i64(json::at_or_null(child, "backendNodeId"));
      if (id == node) {
        backends[k] = before;
        break;
      }
      if (id && !bar.contains(*id)) before = *id;
    }
  }
  // The nodes before, by the connection's ids, all at once.
  std::map<size_t, std::int64_t> out;
  Json asked = Json::array();
  for (const auto& [k, before] : backends)
    if (before != 0) asked.push_back(before);
  Json ids = Json::array();
  if (!asked.empty()) {
    auto pushed = cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", asked}}, kCheckMany);
    if (pushed) ids = json::at_or_null(*pushed, "nodeIds");
    if (!ids.is_array() || ids.size() != asked.size()) return out;
  }
  size_t next = 0;
  for (const auto& [k, before] : backends) {
    if (before == 0) {
      out[k] = 0;
      continue;
    }
    if (const auto id = json::as_i64(ids[next++]); id && *id > 0) out[k] = *id;
  }
  return out;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> Browser::held_counts_now() {
  std::unordered_map<std::int64_t, std::int64_t> out;
  const auto world = PARVISEL_TRY(bar_world());
  if (!world) return out;
  auto listed = cdp_call("Runtime.evaluate",
                         Json{{"expression", kHeldCounts},
                              {"contextId", *world},
                              {"objectGroup", kGroup},
                              {"serializationOptions", node_list_serialization()}},
                         kCheck);
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!listed) return fail(listed.error());
  if (json::find(*listed, "exceptionDetails")) return fail("the bar's world gave no counts");
  // Each node, then its count.
  const Json& list = serialized_list(*listed);
  Json backends = Json::array();
  std::vector<std::int64_t> counts;
  for (size_t i = 0; i + 1 < list.size(); i += 2)
    if (const auto node = serialized_backend(list[i]))
      if (const auto count = json::as_i64(json::at_or_null(list[i + 1], "value"))) {
        backends.push_back(*node);
        counts.push_back(*count);
      }
  if (counts.empty()) return out;
  auto pushed = PARVISEL_TRY(
      cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", std::move(backends)}}, kCheckMany));
  const Json& ids = json::at_or_null(pushed, "nodeIds");
  for (size_t i = 0; i < counts.size() && i < ids.size(); ++i)
    if (const auto id = json::as_i64(ids[i]); id && *id > 0) out[*id] = counts[i];
  return out;
}

}  // namespace parvisel::browser
