// Cutting the control bar's nodes out of DevTools answers and events.
#include "core/browser/bar_nodes.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "core/util/text.hpp"

namespace parvisel::browser {

namespace {

// The members under which a described node holds further nodes, either as a list or as one node.
// described_in and follow_children go down through these alone, so a node under another member
// name is not reached by them.
constexpr std::string_view kSubtrees[] = {"children",        "shadowRoots",     "pseudoElements",
                                          "contentDocument", "templateContent", "importedDocument"};
// Members that name a node by the connection's own number.
constexpr std::string_view kMentions[] = {"nodeId", "parentId",         "parentNodeId", "previousNodeId",
                                          "hostId", "insertionPointId", "rootId",       "pseudoElementId"};

// A missing member and one that as_i64 cannot read give the same empty answer, so callers need no
// type check of their own.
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
  // A node serialized by value keeps its id one level down:
  // {"type":"node","value":{"backendNodeId":40}} gives 40.
  if (json::text_at(v, "type") == "node")
    if (const Json* inner = json::find(v, "value")) return int_at(*inner, "backendNodeId");
  return std::nullopt;
}

// The backend id decides whenever there is one, even if the object id would say otherwise. The
// object id counts only for a remote object of subtype "node" that carries no backend id.
bool is_bar(const Json& v, const BarRefs& bar) {
  if (const auto id = backend_of(v)) return bar.nodes.contains(*id);
  if (!v.is_object() || json::text_at(v, "subtype") != "node") return false;
  const auto object = json::string_at(v, "objectId");
  return object && bar.objects.contains(*object);
}

// Accessibility nodes and DOM nodes both have a "nodeId", but here it must be a string, while
// collect_ids takes only integers. Asking for "ignored" as well keeps other objects with a string
// "nodeId" out.
bool is_ax_node(const Json& v) {
  const Json* id = json::find(v, "nodeId");
  return id && id->is_string() && json::find(v, "ignored");
}

// An accessibility node of a DOM node carries that node's backend id as its own.
bool bar_ax_id(const std::string& id, const BarRefs& bar) {
  // The whole string must be a number: "12" matches backend node 12, and any other kind of id
  // matches nothing.
  const auto n = text::whole_int64(id);
  return n && bar.nodes.contains(*n);
}

// The node no longer names, as its child or parent, a node that is gone.
template <typename Gone>
bool forget_ax_links(Json& n, const Gone& gone) {
  bool cut = false;
  // gone is asked about raw JSON ids, so the predicate passed in must itself cope with an id that
  // is not a string.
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
  // Parents may come after their children in the list, so passes repeat until one adds no id. With
  // C below B below A in the order C, B, A, and A the bar's, the first pass takes A and its listed
  // child B, the second takes C through its parent, and the third adds nothing. Each further pass
  // needs a new id, so the loop ends.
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
      // Child ids are taken even when the child itself is not in this list, so that links to it
      // are cut as well.
      if (const Json* kids = json::find(n, "childIds"); kids && kids->is_array())
        for (const Json& k : *kids)
          if (k.is_string() && gone.insert(k.get<std::string>()).second) grew = true;
    }
  }
  // Ids that belong to the bar by number count too, since a remaining node may link to a bar node
  // that this list does not hold.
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
  // The call stands before "|| cut" on purpose: the other way round, the first cut would
  // short-circuit the rest and leave their links in place.
  for (Json& n : list)
    if (is_ax_node(n)) cut = forget_ax_links(n, gone_id) || cut;
  return cut;
}

// What a cut took out, and whether it took anything.
struct Cutting {
  const BarRefs& bar;
  // May be null when the caller does not want the ids; collect_ids then returns at once.
  std::vector<std::int64_t>* ids;
  bool cut = false;
};

// The connection's node ids in a described tree.
void collect_ids(const Json& v, std::vector<std::int64_t>* out, size_t depth) {
  if (!out || depth > json::kMaxDepth) return;
  // Only positive integers are taken. This leaves out 0 and the string ids of accessibility nodes.
  if (v.is_object())
    if (const Json* id = json::find(v, "nodeId"); id && id->is_number_integer() && json::as_i64(*id).value_or(0) > 0)
      out->push_back(*json::as_i64(*id));
  if (v.is_structured())
    for (const Json& e : v) collect_ids(e, out, depth + 1);
}

// How many of the list's own elements were nodes of the bar.
size_t cut_list(Json& list, Cutting& c, size_t depth);

// Cuts in place at every level: first the members that are bar nodes, then what lies inside the
// remaining ones, and last the child count, which depends on what was cut from "children".
void cut_inside(Json& v, Cutting& c, size_t depth) {
  if (depth > json::kMaxDepth) return;
  if (v.is_array()) {
    (void)cut_list(v, c, depth);
    return;
  }
  if (!v.is_object()) return;
  // Only direct links to the bar's nodes can be judged here, as a single node does not show what
  // lies below them. For a list, cut_ax_nodes has already worked that out.
  if (is_ax_node(v))
    c.cut = forget_ax_links(
                v, [&](const Json& id) { return id.is_string() && bar_ax_id(id.get<std::string>(), c.bar); }) ||
            c.cut;
  // The keys are gathered first because erasing a member while iterating over the object would
  // invalidate the iterator.
  std::vector<std::string> gone;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (is_bar(it.value(), c.bar)) gone.push_back(it.key());
  for (const std::string& key : gone) {
    // The ids must be read before the erase, which destroys the subtree they stand in.
    collect_ids(v[key], c.ids, depth + 1);
    v.erase(key);
  }
  c.cut = c.cut || !gone.empty();
  std::optional<size_t> children_cut;  // set when the children are listed
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_array()) {
      const size_t removed = cut_list(it.value(), c, depth + 1);
      if (it.key() == "children") children_cut = removed;
    } else {
      cut_inside(it.value(), c, depth + 1);
    }
  }
  // A node that says how many children it has says it without the bar's, also when it does not list them.
  if (const auto count = int_at(v, "childNodeCount")) {
    // With the children listed, the number just removed is exact: a count of 3 with one bar node
    // cut becomes 2. Without a list, bar.held supplies the number for this parent by its backend
    // id.
    std::int64_t less = children_cut ? static_cast<std::int64_t>(*children_cut) : 0;
    if (!children_cut)
      if (const auto id = int_at(v, "backendNodeId"))
        if (const auto held = c.bar.held.find(*id); held != c.bar.held.end()) less = held->second;
    if (less > 0) {
      v["childNodeCount"] = std::max<std::int64_t>(0, *count - less);
      c.cut = true;
    }
  }
}

// Accessibility nodes go first, as their descendants can be found only while the whole list is
// there. They are not part of the returned number, because the size is taken after that cut.
size_t cut_list(Json& list, Cutting& c, size_t depth) {
  if (std::any_of(list.begin(), list.end(), is_ax_node)) c.cut = cut_ax_nodes(list, c.bar) || c.cut;
  const size_t before = list.size();
  // Ids are collected in a pass of their own, since remove_if moves elements and leaves those at
  // the end unspecified.
  for (const Json& e : list)
    if (is_bar(e, c.bar)) collect_ids(e, c.ids, depth + 1);
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& e) { return is_bar(e, c.bar); }), list.end());
  const size_t removed = before - list.size();
  c.cut = c.cut || removed > 0;
  for (Json& e : list) cut_inside(e, c, depth + 1);
  return removed;
}

// True for a value that says itself which node it is, so that its numbers need no lookup in the
// connection's ids.
bool described(const Json& v) { return v.is_object() && (backend_of(v) || is_ax_node(v)); }

// Gathers the ids that have to be resolved by number.
// {"parentNodeId":7,"node":{"nodeId":9,"backendNodeId":40}} gives only parentNodeId 7, as the
// inner node is described.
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
  // Described nodes are searched too, because something inside them may still name a node by
  // number alone.
  for (const auto& member : v.items())
    if (member.value().is_structured()) mentions_in(member.value(), out, depth + 1);
}

// A yes or no that stops at the first hit. It is wider than mentions_in: described nodes, remote
// objects of subtype "node" and ids of 0 count as well.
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

// The search goes on beneath a match, so nested node objects are listed too, in the order they are
// met.
void objects_in(const Json& v, std::vector<std::string>& out, size_t depth) {
  if (depth > json::kMaxDepth) return;
  if (v.is_object() && json::text_at(v, "subtype") == "node")
    if (auto id = json::string_at(v, "objectId")) out.push_back(*id);
  if (v.is_structured())
    for (const Json& e : v) objects_in(e, out, depth + 1);
}

// Takes backend ids from the node and the subtrees in kSubtrees, not from other members that
// merely refer to a node.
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

// Adds to the set and keeps what it already holds, so several trees can be gathered into one.
void add_described(const Json& node, NodeSet& out) { described_in(node, out, 0); }

bool may_name_nodes(const Json& value) { return names_in(value, 0); }

// Cuts in place and tells how far it went. Whole means that the value or one of its direct members
// is a bar node; the value is then left as it was, and the caller has to withhold it. Part means
// that deeper nodes, links or counts were changed and the rest can be used.
Cut cut_bar_nodes(Json& value, const BarRefs& bar, std::vector<std::int64_t>* cut_ids) {
  if (bar.nodes.empty() && bar.objects.empty()) return Cut::None;
  if (is_bar(value, bar)) {
    collect_ids(value, cut_ids, 0);
    return Cut::Whole;
  }
  if (value.is_object())
    for (const auto& member : value.items())
      if (is_bar(member.value(), bar)) {
        collect_ids(member.value(), cut_ids, 0);
        return Cut::Whole;
      }
  Cutting c{bar, cut_ids};
  cut_inside(value, c, 0);
  return c.cut ? Cut::Part : Cut::None;
}

// touches_ runs on, which does no harm: stamps are only compared for equality, and the queue that
// holds the old ones is emptied.
void BarLedger::reset() {
  id_order_.clear();
  ids_.clear();
  search_order_.clear();
  searches_.clear();
  children_.clear();
  children_count_ = 0;
  touch_order_.clear();
}

// ids_ answers lookups and id_order_ remembers age, so both must change together. Noting a known
// id again does not make it younger; past kIdsKept the oldest goes.
void BarLedger::note_ids(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    if (!ids_.insert(id).second) continue;
    id_order_.push_back(id);
    if (id_order_.size() > kIdsKept) {
      ids_.erase(id_order_.front());
      id_order_.pop_front();
    }
  }
}

// Passes membership of the bar down the tree: if 12 is a bar id and DOM.setChildNodes names it as
// parent of 13 and 14, those two are noted as well. Each event names the parent by a different
// member, and other events are ignored.
void BarLedger::note_beneath(std::string_view method, const Json& params) {
  const char* parent = method == "DOM.childNodeInserted"    ? "parentNodeId"
                       : method == "DOM.setChildNodes"      ? "parentId"
                       : method == "DOM.shadowRootPushed"   ? "hostId"
                       : method == "DOM.pseudoElementAdded" ? "parentId"
                                                            : nullptr;
  if (parent == nullptr || !bar_id(int_at(params, parent).value_or(0))) return;
  std::vector<std::int64_t> ids;
  collect_ids(params, &ids, 0);
  note_ids(ids);
}

void BarLedger::note_search(const std::string& search, std::int64_t total, std::vector<std::int64_t> bar_places) {
  // A search noted again gets new contents but keeps its place in the order, so the queue holds
  // each name once. One call adds at most one name, so dropping one is enough.
  if (!searches_.contains(search)) search_order_.push_back(search);
  searches_[search] = Search{total, std::move(bar_places)};
  if (search_order_.size() > kSearchesKept) {
    searches_.erase(search_order_.front());
    search_order_.pop_front();
  }
}

void BarLedger::forget_search(const std::string& search) {
  if (searches_.erase(search) > 0) std::erase(search_order_, search);
}

// The pointer leads into the ledger and is good only until that search is forgotten, pushed out or
// reset.
const BarLedger::Search* BarLedger::search(const std::string& search) const {
  const auto it = searches_.find(search);
  return it == searches_.end() ? nullptr : &it->second;
}

// Replaces whatever was known of this parent. The old list has to be forgotten first, or
// children_count_ would count it twice. A parent of 0 or less, as from a node without an id, is
// not kept.
void BarLedger::told_children(std::int64_t parent, std::vector<Child> children) {
  if (parent <= 0) return;
  forget_children(parent);
  children_count_ += children.size();
  children_[parent].children = std::move(children);
  touch(parent);
}

// Changes only a list that is already followed; a lone insertion does not tell the other children.
// A previous of 0 means first place: inserting 5 after 4 into 4, 6 gives 4, 5, 6.
void BarLedger::told_inserted(std::int64_t parent, std::int64_t previous, Child child) {
  const auto list = children_.find(parent);
  if (list == children_.end()) return;
  auto& kids = list->second.children;
  const auto after = std::find_if(kids.begin(), kids.end(), [&](const Child& c) { return c.id == previous; });
  // A place the ledger does not know: it missed what the connection was told, and follows them no more.
  if (previous != 0 && after == kids.end()) {
    forget_children(parent);
    return;
  }
  kids.insert(previous == 0 ? kids.begin() : after + 1, child);
  ++children_count_;
  touch(parent);
}

void BarLedger::told_removed(std::int64_t parent, std::int64_t id) {
  // The removed node's own list goes even when its parent is not followed.
  forget_children(id);
  const auto list = children_.find(parent);
  if (list == children_.end()) return;
  children_count_ -= std::erase_if(list->second.children, [&](const Child& c) { return c.id == id; });
  touch(parent);
}

// Finds the nearest child, from previous backwards, that the agent has been shown. With 4 shown, 5
// hidden and 6 shown, a previous of 5 gives 4. A 0 means no shown child comes before that place;
// an empty answer means the ledger cannot tell.
std::optional<std::int64_t> BarLedger::shown_up_to(std::int64_t parent, std::int64_t previous) const {
  const auto list = children_.find(parent);
  if (list == children_.end()) return std::nullopt;
  if (previous == 0) return 0;
  const auto& kids = list->second.children;
  const auto at = std::find_if(kids.begin(), kids.end(), [&](const Child& c) { return c.id == previous; });
  if (at == kids.end()) return std::nullopt;
  // A reverse iterator made from at + 1 points to at itself, so previous is looked at first.
  for (auto c = std::make_reverse_iterator(at + 1); c != kids.rend(); ++c)
    if (c->shown) return c->id;
  return 0;
}

// Empty when the parent is not followed. False covers both a hidden child and one that is not in
// the list.
std::optional<bool> BarLedger::shown(std::int64_t parent, std::int64_t id) const {
  const auto list = children_.find(parent);
  if (list == children_.end()) return std::nullopt;
  const auto& kids = list->second.children;
  return std::any_of(kids.begin(), kids.end(), [&](const Child& c) { return c.id == id && c.shown; });
}

void BarLedger::forget_children(std::int64_t parent) {
  if (const auto list = children_.find(parent); list != children_.end()) {
    children_count_ -= list->second.children.size();
    children_.erase(list);
  }
}

// Marks the parent as the latest used, then drops the least recently used lists until the limits
// hold. The parent just touched comes last, but it goes too if its list alone is over
// kChildrenKept.
void BarLedger::touch(std::int64_t parent) {
  children_[parent].touched = ++touches_;
  touch_order_.emplace_back(parent, touches_);
  // The queue needs a limit of its own, because touching one parent again and again adds entries
  // without adding parents or children.
  while (!touch_order_.empty() && (children_count_ > kChildrenKept || children_.size() > kParentsKept ||
                                   touch_order_.size() > 2 * kParentsKept)) {
    const auto [oldest, when] = touch_order_.front();
    touch_order_.pop_front();
    // An entry counts only if its stamp is the parent's latest. For a parent touched at 3 and
    // again at 7, the entry for 3 is dropped and the list stays.
    if (const auto list = children_.find(oldest); list != children_.end() && list->second.touched == when)
      forget_children(oldest);
  }
}

// Records each "children" list found in the tree under its parent's id. Bar nodes are recorded as
// not shown rather than left out, so that later insertions after them still find their place. With
// shown false, every child is recorded as hidden.
void follow_children(std::int64_t parent, const Json& listed, const BarRefs& bar, bool shown, BarLedger& ledger) {
  std::function<void(const Json&, size_t)> beneath;
  const auto list = [&](std::int64_t p, const Json& kids, size_t depth) {
    if (!kids.is_array()) return;
    std::vector<BarLedger::Child> told;
    for (const Json& k : kids) told.push_back({int_at(k, "nodeId").value_or(0), shown && !is_bar(k, bar)});
    // The lists beneath first: where there are more than are kept, those nearer the top stay.
    for (const Json& k : kids) beneath(k, depth + 1);
    ledger.told_children(p, std::move(told));
  };
  beneath = [&](const Json& n, size_t depth) {
    // Beneath the bar's nodes, nothing is the agent's.
    if (depth > json::kMaxDepth || !n.is_object() || is_bar(n, bar)) return;
    for (std::string_view key : kSubtrees) {
      const Json* sub = json::find(n, key);
      if (!sub) continue;
      // Only "children" has an order that the ledger follows; the other subtrees are walked just
      // for the child lists within them.
      if (key == "children") {
        list(int_at(n, "nodeId").value_or(0), *sub, depth);
      } else if (sub->is_array()) {
        for (const Json& e : *sub) beneath(e, depth + 1);
      } else {
        beneath(*sub, depth + 1);
      }
    }
  };
  list(parent, listed, 0);
}

void follow_inserted(std::int64_t parent, std::int64_t previous, const Json& node, const BarRefs& bar, bool shown,
                     BarLedger& ledger) {
  const bool ours = is_bar(node, bar);
  const std::int64_t id = int_at(node, "nodeId").value_or(0);
  ledger.told_inserted(parent, previous, {id, shown && !ours});
  // A node without "children" yields null here, which is no array, so no list is recorded and its
  // children stay unknown rather than empty.
  if (!ours) follow_children(id, json::at_or_null(node, "children"), bar, shown, ledger);
}

// Turns a range counted without the bar's results into one over all results, end exclusive. With 5
// results and the bar at 1 and 3, the agent sees 0, 2 and 4 as its 0 to 2, so its range 1 to 3
// becomes 2 to 5. Bar results between the ends remain within the range.
std::pair<std::int64_t, std::int64_t> search_range(const BarLedger::Search& search, std::int64_t from,
                                                   std::int64_t to) {
  // The browser reads them as 32-bit numbers and refuses others itself; within those the sums below hold.
  const auto read = [](std::int64_t n) {
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
  };
  if (!read(from) || !read(to)) return {from, to};
  const std::int64_t shown = search.total - static_cast<std::int64_t>(search.bar_places.size());
  // The place among all results of the agent's i-th; past the page's own, as far past all of them.
  const auto place = [&](std::int64_t i) {
    if (i < 0) return i;
    if (i >= shown) return search.total + (i - shown);
    // This needs bar_places in ascending order: each bar result at or before the place moves it on
    // by one, and the next is compared with the moved place.
    for (std::int64_t b : search.bar_places)
      if (b <= i) ++i;
    return i;
  };
  // The last wanted result is translated, not the end itself. In the same example, an end of 1
  // stays 1, whereas translating 1 directly would give 2 and take in the bar's result at 1.
  return {place(from), to <= 0 ? to : place(to - 1) + 1};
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

// One level reaches the entries of the list, and each node comes without its children or shadow
// tree. serialized_list and serialized_backend read the answer in this form.
Json node_list_serialization() {
  return Json{{"serialization", "deep"},
              {"maxDepth", 1},
              {"additionalParameters", {{"maxNodeDepth", 0}, {"includeShadowTree", "none"}}}};
}

// The result refers into answer, which must outlive it. An answer of another shape gives an empty
// list, static so that the reference stays valid.
const Json& serialized_list(const Json& answer) {
  static const Json kNone = Json::array();
  const Json& list = json::at_or_null(json::at_or_null(json::at_or_null(answer, "result"), "deepSerializedValue"),
                                      "value");
  return list.is_array() ? list : kNone;
}

std::optional<std::int64_t> serialized_backend(const Json& entry) {
  if (json::text_at(entry, "type") != "node") return std::nullopt;
  return int_at(json::at_or_null(entry, "value"), "backendNodeId");
}

}  // namespace parvisel::browser
