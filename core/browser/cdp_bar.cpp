// The owner's control bar and the agent's own DevTools commands: no node of the bar, or of its host and
// pointer marks, is named by a command the agent sends, nor shown or named by what comes back. Both are
// asked of the bar's own world, which the page cannot touch: trees are cut by the list of the nodes in
// the bar now, read once a command's nodes are known (so a node drawn meanwhile is in it); a node named
// alone is judged there too, as the bar remembers every node it drew, also those a later drawing
// replaced, which the browser may still name. What is left tells the page as it would be without the
// bar, and agrees with itself: counts of children leave the bar's out, a search counts the page's own
// results, a node put in after one of the bar's is told after the page's node before it, and a selector
// or search whose answer the bar's place among the page's nodes could change is refused.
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
// Each of the bar's nodes followed by the node that holds it (null for none).
constexpr std::string_view kListBar =
    "(() => { const p = window.__parviselPage; const ours = p && typeof p.ourNodes === 'function' ? p.ourNodes() : "
    "[]; return ours.flatMap((n) => [n, n.parentNode]); })()";
// Template contents opened, one level of nesting each, when looking for the bar beneath a node.
constexpr int kTemplateLevels = 32;
// Nodes judged in one call of the bar's world.
constexpr std::size_t kJudgedAtOnce = 500;
constexpr std::string_view kDrewIt =
    "function (...nodes) { const p = window.__parviselPage; return nodes.map((n) => !!p && typeof p.isOurs === "
    "'function' && p.isOurs(n)); }";
constexpr std::string_view kHoldsBar =
    "function () { const p = window.__parviselPage; return p && typeof p.holdsOurs === 'function' ? "
    "p.holdsOurs(this) : 'no'; }";

CdpCommand describing(std::string_view key, Json id) { return {"DOM.describeNode", Json{{key, std::move(id)}}}; }

std::optional<std::int64_t> described_backend(const Result<Json>& described) {
  if (!described) return std::nullopt;
  return json::as_i64(json::at_or_null(json::at_or_null(*described, "node"), "backendNodeId"));
}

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

Result<BarTrees> Browser::bar_nodes() {
  const auto world = PARVISEL_TRY(bar_world());
  if (!world) return BarTrees{};
  auto listed = cdp_call("Runtime.evaluate",
                         Json{{"expression", kListBar}, {"contextId", *world}, {"objectGroup", kGroup}}, kCheck);
  const std::string list = listed ? json::text_at(json::at_or_null(*listed, "result"), "objectId") : "";
  auto items = list.empty()
                   ? fail(listed ? "the bar's nodes could not be listed" : listed.error())
                   : cdp_call("Runtime.getProperties", Json{{"objectId", list}, {"ownProperties", true}}, kCheck);
  std::vector<CdpCommand> describes;
  std::vector<bool> holders;  // for each description: of a node that holds one of the bar's
  if (items)
    for (const Json& p : json::at_or_null(*items, "result")) {
      const Json& v = json::at_or_null(p, "value");
      const auto place = place_of(p);
      if (!place || json::text_at(v, "subtype") != "node") continue;
      const bool holder = *place % 2 == 1;
      Json params{{"objectId", json::text_at(v, "objectId")}};
      if (!holder) {
        params["depth"] = -1;
        params["pierce"] = true;
      }
      describes.push_back({"DOM.describeNode", std::move(params)});
      holders.push_back(holder);
    }
  auto trees = cdp_calls(describes, kCheck);
  (void)cdp_call("Runtime.releaseObjectGroup", Json{{"objectGroup", kGroup}}, kCheck);  // only frees them
  if (!items) return fail(items.error());
  BarTrees bar;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (!trees[i]) return fail(trees[i].error());
    const Json& node = json::at_or_null(*trees[i], "node");
    if (!holders[i])
      add_described(node, bar.nodes);
    else if (auto id = json::as_i64(json::at_or_null(node, "backendNodeId")))
      ++bar.held[*id];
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
  const std::string m(method);
  const auto unchecked = [&](const std::string& why) {
    return fail(m + " is refused: it could not be checked against the owner's control bar (" + why + ")");
  };
  // A selector or a search answers as it would on the page without the bar, or not at all.
  const bool search = method == "DOM.performSearch";
  if (const Json& query = json::at_or_null(params, search ? "query" : "selector");
      query.is_string() && (search || method == "DOM.querySelector" || method == "DOM.querySelectorAll")) {
    const std::string ask =
        "(() => { const p = window.__parviselPage; return p && typeof p.queryNeedsOurPlace === "
        "'function' ? p.queryNeedsOurPlace(" +
        json::dump(query) + ", '" + (search ? "search" : "css") + "') : ''; })()";
    auto why = bar_evaluate(ask, kCheck);
    if (!why && !bar_missing(why.error())) return unchecked(why.error());
    if (why && why->is_string() && !why->get<std::string>().empty())
      return fail(m + " is refused: " + why->get<std::string>());
  }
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
  bool held = holds && *holds == "yes";
  if (holds && *holds == "unsure") {
    auto beneath = bar_beneath(Json{{key, json::at_or_null(params, key)}});
    if (!beneath) return unchecked(beneath.error());
    held = *beneath;
  }
  if (held)
    return fail(m +
                " is refused: that node holds the owner's control bar, whose inside the agent may not see; ask "
                "without includeShadowDOM, or for a part of the page that does not hold the bar");
  return {};
}

Result<bool> Browser::bar_beneath(const Json& node) {
  Json first = node;
  first["depth"] = -1;
  first["pierce"] = true;
  std::vector<CdpCommand> describes{{"DOM.describeNode", std::move(first)}};
  NodeSet beneath;
  // A template's contents are described without their children: each level is opened in turn.
  for (int level = 0; !describes.empty() && level < kTemplateLevels; ++level) {
    std::vector<CdpCommand> next;
    for (Result<Json>& tree : cdp_calls(describes, kCheckMany)) {
      if (!tree) return fail(tree.error());
      const Json& n = json::at_or_null(*tree, "node");
      add_described(n, beneath);
      for (std::int64_t content : unopened_templates(n))
        next.push_back({"DOM.describeNode", Json{{"backendNodeId", content}, {"depth", -1}, {"pierce", true}}});
    }
    describes = std::move(next);
  }
  if (!describes.empty()) return fail("templates nested too deep");
  const auto bar = PARVISEL_TRY(bar_nodes());
  return std::any_of(bar.nodes.begin(), bar.nodes.end(), [&](std::int64_t id) { return beneath.contains(id); });
}

Result<Json> Browser::answer_without_bar(std::string_view method, const Json& params, Json answer,
                                         std::unordered_set<std::string>& bar_objects) {
  if (method == "DOM.performSearch") return search_without_bar(std::move(answer));
  if (method == "DOM.discardSearchResults") bar_ledger_.forget_search(json::text_at(params, "searchId"));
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
  std::vector<std::int64_t> cut_ids;
  for (size_t i = 0; i < mentions.size(); ++i)
    if ((*drew)[i] == true) {
      bar_ids.insert(mentions[i].id);
      cut_ids.push_back(mentions[i].id);
    }
  // An object that cannot be told apart is kept back all the same.
  for (size_t i = 0; i < objects.size(); ++i)
    if ((*drew)[mentions.size() + i] != false) bar_objects.insert(objects[i]);
  const BarRefs refs{bar->nodes, bar->held, bar_objects};
  if (method == "DOM.getDocument") {
    const Json& root = json::at_or_null(answer, "root");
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

Result<Json> Browser::search_without_bar(Json answer) {
  const std::string search = json::text_at(answer, "searchId");
  const std::int64_t total = json::as_i64(json::at_or_null(answer, "resultCount")).value_or(0);
  if (search.empty() || total <= 0) return answer;
  const auto unchecked = [](const std::string& why) { return fail(withheld_unchecked("DOM.performSearch", why)); };
  auto bar = bar_nodes();
  if (!bar) return unchecked(bar.error());
  if (bar->nodes.empty()) return answer;
  // The bar's nodes by the connection's own ids, to find them among the results.
  Json backends = Json::array();
  for (std::int64_t id : bar->nodes) backends.push_back(id);
  auto pushed = cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", std::move(backends)}},
                         kCheckMany);
  if (!pushed) return unchecked(pushed.error());
  std::vector<std::int64_t> ids;
  for (const Json& id : json::at_or_null(*pushed, "nodeIds"))
    if (const auto n = json::as_i64(id); n && *n > 0) ids.push_back(*n);
  bar_ledger_.note_ids(ids);
  const std::unordered_set<std::int64_t> bar_ids(ids.begin(), ids.end());
  auto found = cdp_call("DOM.getSearchResults", Json{{"searchId", search}, {"fromIndex", 0}, {"toIndex", total}},
                        kCheckMany);
  if (!found) return unchecked(found.error());
  std::vector<std::int64_t> places;
  std::int64_t place = 0;
  for (const Json& id : json::at_or_null(*found, "nodeIds")) {
    if (const auto n = json::as_i64(id); n && bar_ids.contains(*n)) places.push_back(place);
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
      const std::optional<bool> ours = (*drew)[asked[n.id]];
      if (ours == true) cut_ids.push_back(n.id);
      if (n.key == "previousNodeId" && shown_before) {
        params["previousNodeId"] = *shown_before;
        continue;
      }
      if (n.key == "nodeId" && removed_shown) {
        keep = keep && *removed_shown;
        continue;
      }
      // A node gone since is judged by what the connection handed out of the bar.
      if (ours ? !*ours : !bar_ledger_.bar_id(n.id) && gone_in(method, n.key)) continue;
      // Elsewhere the page's node put in after one of the bar's goes after the page's own node before it
      // as the page stands now.
      if ((ours == true || bar_ledger_.bar_id(n.id)) && inserted && n.key == "previousNodeId")
        if (const auto before = page_node_before(params, bar->nodes)) {
          params["previousNodeId"] = *before;
          continue;
        }
      keep = false;
    }
    // A tree handed on under no node of the page.
    for (const char* key : {"parentId", "parentNodeId", "hostId"})
      if (const Json* under = json::find(params, key); under && json::as_i64(*under) == 0) keep = false;
    // A count told without its children is told as it is now, without the bar's.
    if (keep && method == "DOM.childNodeCountUpdated") {
      const auto now = cdp_call("DOM.describeNode", Json{{"nodeId", json::at_or_null(params, "nodeId")}}, kCheck);
      const Json& node = now ? json::at_or_null(*now, "node") : Json();
      const auto count = json::as_i64(json::at_or_null(node, "childNodeCount"));
      const auto held = bar->held.find(json::as_i64(json::at_or_null(node, "backendNodeId")).value_or(0));
      if (count)
        params["childNodeCount"] = std::max<std::int64_t>(0, *count - (held == bar->held.end() ? 0 : held->second));
      else
        keep = false;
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
  // Caught by the old numbering, they would name other nodes by the new one, the bar's among them.
  caught_.drop_if(may_name_nodes);
}

std::optional<std::int64_t> Browser::page_node_before(const Json& inserted, const NodeSet& bar) {
  const auto node = json::as_i64(json::at_or_null(json::at_or_null(inserted, "node"), "backendNodeId"));
  auto parent = cdp_call("DOM.describeNode", Json{{"nodeId", json::at_or_null(inserted, "parentNodeId")}, {"depth", 1}},
                         kCheck);
  if (!node || !parent) return std::nullopt;
  std::int64_t before = 0;  // the backend id of the page's last node before it, 0 for none
  bool found = false;
  for (const Json& child : json::at_or_null(json::at_or_null(*parent, "node"), "children")) {
    const auto id = json::as_i64(json::at_or_null(child, "backendNodeId"));
    if (id == node) {
      found = true;
      break;
    }
    if (id && !bar.contains(*id)) before = *id;
  }
  // Gone again since: its insertion is not told.
  if (!found) return std::nullopt;
  if (before == 0) return 0;
  auto pushed = cdp_call("DOM.pushNodesByBackendIdsToFrontend", Json{{"backendNodeIds", Json::array({before})}},
                         kCheck);
  const Json& ids = pushed ? json::at_or_null(*pushed, "nodeIds") : Json();
  const auto id = ids.is_array() && !ids.empty() ? json::as_i64(ids[0]) : std::nullopt;
  if (!id || *id <= 0) return std::nullopt;
  return id;
}

}  // namespace parvisel::browser
