// Cutting the control bar's nodes out of DevTools answers and events.
#include "core/browser/bar_nodes.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string_view>

namespace parvisel::browser {

namespace {

constexpr std::string_view kSubtrees[] = {"children",        "shadowRoots",     "pseudoElements",
                                          "contentDocument", "templateContent", "importedDocument"};
// Members that name a node by the connection's own number.
constexpr std::string_view kMentions[] = {"nodeId", "parentId",         "parentNodeId", "previousNodeId",
                                          "hostId", "insertionPointId", "rootId",       "pseudoElementId"};

std::optional<std::int64_t> int_at(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v ? json::as_i64(*v) : std::nullopt;
}

// The backend node id of what the value describes or refers to: a DOM node, a backend node, a node
// serialized by value, an accessibility node or a reference to one.
std::optional<std::int64_t> backend_of(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  if (auto id = int_at(v, "backendNodeId")) return id;
  if (auto id = int_at(v, "backendDOMNodeId")) return id;
  if (json::text_at(v, "type") == "node")
    if (const Json* inner = json::find(v, "value")) return int_at(*inner, "backendNodeId");
  return std::nullopt;
}

bool is_bar(const Json& v, const BarRefs& bar) {
  if (const auto id = backend_of(v)) return bar.nodes.contains(*id);
  if (!v.is_object() || json::text_at(v, "subtype") != "node") return false;
  const auto object = json::string_at(v, "objectId");
  return object && bar.objects.contains(*object);
}

bool is_ax_node(const Json& v) {
  const Json* id = json::find(v, "nodeId");
  return id && id->is_string() && json::find(v, "ignored");
}

// An accessibility node of a DOM node carries that node's backend id as its own.
bool bar_ax_id(const std::string& id, const BarRefs& bar) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), n);
  return error == std::errc() && end == id.data() + id.size() && bar.nodes.contains(n);
}

// The node no longer names, as its child or parent, a node that is gone.
template <typename Gone>
bool forget_ax_links(Json& n, const Gone& gone) {
  bool cut = false;
  if (Json* kids = n.contains("childIds") ? &n["childIds"] : nullptr; kids && kids->is_array()) {
    const size_t had = kids->size();
    kids->erase(std::remove_if(kids->begin(), kids->end(), gone), kids->end());
    cut = kids->size() != had;
  }
  if (n.contains("parentId") && gone(n["parentId"])) {
    n.erase("parentId");
    cut = true;
  }
  return cut;
}

// Accessibility nodes come as a flat list linked by their own ids: a node of the bar goes with
// everything below it, and the others forget it as child or parent.
bool cut_ax_nodes(Json& list, const BarRefs& bar) {
  std::set<std::string> gone;
  for (bool grew = true; grew;) {
    grew = false;
    for (const Json& n : list) {
      if (!is_ax_node(n)) continue;
      const std::string id = json::text_at(n, "nodeId");
      const bool out = gone.contains(id);
      if (!out && (is_bar(n, bar) || bar_ax_id(id, bar) || gone.contains(json::text_at(n, "parentId")))) {
        gone.insert(id);
        grew = true;
      }
      if (!out && !gone.contains(id)) continue;
      if (const Json* kids = json::find(n, "childIds"); kids && kids->is_array())
        for (const Json& k : *kids)
          if (k.is_string() && gone.insert(k.get<std::string>()).second) grew = true;
    }
  }
  const auto gone_id = [&](const Json& id) {
    return id.is_string() && (gone.contains(id.get<std::string>()) || bar_ax_id(id.get<std::string>(), bar));
  };
  const size_t before = list.size();
  for (auto it = list.begin(); it != list.end();) {
    if (is_ax_node(*it) && gone_id((*it)["nodeId"]))
      it = list.erase(it);
    else
      ++it;
  }
  bool cut = list.size() != before;
  for (Json& n : list)
    if (is_ax_node(n)) cut = forget_ax_links(n, gone_id) || cut;
  return cut;
}

// How many of the list's own elements were nodes of the bar; cut: anything at all was taken out.
size_t cut_list(Json& list, const BarRefs& bar, bool& cut, size_t depth);

void cut_inside(Json& v, const BarRefs& bar, bool& cut, size_t depth) {
  if (depth > json::kMaxDepth) return;
  if (v.is_array()) {
    (void)cut_list(v, bar, cut, depth);
    return;
  }
  if (!v.is_object()) return;
  if (is_ax_node(v))
    cut = forget_ax_links(v, [&](const Json& id) { return id.is_string() && bar_ax_id(id.get<std::string>(), bar); }) ||
          cut;
  std::vector<std::string> gone;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (is_bar(it.value(), bar)) gone.push_back(it.key());
  for (const std::string& key : gone) v.erase(key);
  cut = cut || !gone.empty();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_array()) {
      const size_t removed = cut_list(it.value(), bar, cut, depth + 1);
      // A parent that says how many children it has says it without the bar.
      if (removed > 0 && it.key() == "children")
        if (auto count = int_at(v, "childNodeCount"); count)
          v["childNodeCount"] = std::max<std::int64_t>(0, *count - static_cast<std::int64_t>(removed));
    } else {
      cut_inside(it.value(), bar, cut, depth + 1);
    }
  }
}

size_t cut_list(Json& list, const BarRefs& bar, bool& cut, size_t depth) {
  if (std::any_of(list.begin(), list.end(), is_ax_node)) cut = cut_ax_nodes(list, bar) || cut;
  const size_t before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& e) { return is_bar(e, bar); }), list.end());
  const size_t removed = before - list.size();
  cut = cut || removed > 0;
  for (Json& e : list) cut_inside(e, bar, cut, depth + 1);
  return removed;
}

bool described(const Json& v) { return v.is_object() && (backend_of(v) || is_ax_node(v)); }

void mentions_in(const Json& v, std::vector<NodeMention>& out, size_t depth) {
  if (depth > json::kMaxDepth) return;
  if (v.is_array()) {
    for (const Json& e : v) mentions_in(e, out, depth + 1);
    return;
  }
  if (!v.is_object()) return;
  // A described node is judged by what it is; its own numbers name it and its tree.
  if (!described(v)) {
    for (std::string_view key : kMentions)
      if (auto id = int_at(v, key); id && *id > 0) out.push_back({std::string(key), *id});
    if (const Json* ids = json::find(v, "nodeIds"); ids && ids->is_array())
      for (const Json& e : *ids)
        if (auto id = json::as_i64(e); id && *id > 0) out.push_back({"nodeIds", *id});
  }
  for (const auto& member : v.items())
    if (member.value().is_structured()) mentions_in(member.value(), out, depth + 1);
}

bool names_in(const Json& v, size_t depth) {
  if (depth > json::kMaxDepth) return false;
  if (v.is_array()) return std::any_of(v.begin(), v.end(), [&](const Json& e) { return names_in(e, depth + 1); });
  if (!v.is_object()) return false;
  if (json::text_at(v, "subtype") == "node" || described(v) || json::find(v, "nodeIds")) return true;
  for (std::string_view key : kMentions)
    if (int_at(v, key)) return true;
  for (const auto& member : v.items())
    if (member.value().is_structured() && names_in(member.value(), depth + 1)) return true;
  return false;
}

void objects_in(const Json& v, std::vector<std::string>& out, size_t depth) {
  if (depth > json::kMaxDepth) return;
  if (v.is_object() && json::text_at(v, "subtype") == "node")
    if (auto id = json::string_at(v, "objectId")) out.push_back(*id);
  if (v.is_structured())
    for (const Json& e : v) objects_in(e, out, depth + 1);
}

void described_in(const Json& node, NodeSet& out, size_t depth) {
  if (depth > json::kMaxDepth || !node.is_object()) return;
  if (auto id = int_at(node, "backendNodeId")) out.insert(*id);
  for (std::string_view key : kSubtrees) {
    const Json* sub = json::find(node, key);
    if (!sub) continue;
    if (sub->is_array())
      for (const Json& e : *sub) described_in(e, out, depth + 1);
    else
      described_in(*sub, out, depth + 1);
  }
}

}  // namespace

void add_described(const Json& node, NodeSet& out) { described_in(node, out, 0); }

bool may_name_nodes(const Json& value) { return names_in(value, 0); }

Cut cut_bar_nodes(Json& value, const BarRefs& bar) {
  if (bar.nodes.empty() && bar.objects.empty()) return Cut::None;
  if (is_bar(value, bar)) return Cut::Whole;
  if (value.is_object())
    for (const auto& member : value.items())
      if (is_bar(member.value(), bar)) return Cut::Whole;
  bool cut = false;
  cut_inside(value, bar, cut, 0);
  return cut ? Cut::Part : Cut::None;
}

std::vector<NodeMention> node_mentions(const Json& value) {
  std::vector<NodeMention> out;
  mentions_in(value, out, 0);
  return out;
}

std::vector<std::string> node_objects(const Json& value) {
  std::vector<std::string> out;
  objects_in(value, out, 0);
  return out;
}

}  // namespace parvisel::browser
