#pragma once
// What the agent's DevTools answers and events may show of the owner's control bar: nothing. The bar's
// nodes (its host and pointer marks with everything beneath them, shadow trees included) are known by
// their backend node ids, which the browser never gives to another node; these cut them out of a value
// of any shape the DevTools protocol hands out, and list what in a value still has to be checked.
// Threading: plain functions of their arguments.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/util/json.hpp"

namespace parvisel::browser {

using NodeSet = std::unordered_set<std::int64_t>;
// For a node that holds the bar's host or a pointer mark among its children, by its backend node id:
// how many of its children they are.
using HeldCounts = std::unordered_map<std::int64_t, std::int64_t>;

// The bar's nodes now: its host and pointer marks with all beneath them (and those of them in the
// document), and the nodes that hold them.
struct BarTrees {
  NodeSet nodes;
  NodeSet in_document;
  HeldCounts held;
};

// The backend node ids of a described node and of everything in its subtree.
void add_described(const Json& node, NodeSet& out);

// Whether the value may name a node at all: only then need the bar's nodes be read to check it.
bool may_name_nodes(const Json& value);

enum class Cut {
  None,   // nothing of the bar was in it
  Part,   // nodes of the bar were taken out of lists and trees in it
  Whole,  // the value is a node of the bar, or one of its own members was: nothing of it can be shown
};
// The bar's nodes by backend node id, the nodes that hold them, and the remote objects of them handed
// out with a value.
struct BarRefs {
  const NodeSet& nodes;
  const HeldCounts& held;
  const std::unordered_set<std::string>& objects;
};
// Takes every node of the bar out of the value: described nodes with their subtrees, serialized nodes,
// accessibility nodes with all that hangs from them, remote objects, and references by backend node id.
// A described node counts its children without the bar's, whether they are listed or not. cut_ids: the
// connection's node ids of the described nodes taken out.
Cut cut_bar_nodes(Json& value, const BarRefs& bar, std::vector<std::int64_t>* cut_ids = nullptr);

// What the agent's connection to the tab holds of the bar: the node ids it gave the bar's nodes, so that
// their later removal is not told; the places in each search's results where it found them, so that a
// search counts and hands out only the page's own; and the children of each node in the order the
// connection was told them, each with whether the agent was shown it, so that a node put in after one
// the agent was not shown is told after the one before that it was, as it stood then. Bounded, the newest
// kept; a new numbering of the nodes starts it afresh.
class BarLedger {
 public:
  static constexpr std::size_t kIdsKept = 10000;
  static constexpr std::size_t kSearchesKept = 64;
  // Children followed, of this many parents at most, those told of or changed last kept.
  static constexpr std::size_t kChildrenKept = 200000;
  static constexpr std::size_t kParentsKept = 20000;

  void reset();
  void note_ids(const std::vector<std::int64_t>& ids);
  bool bar_id(std::int64_t id) const { return ids_.contains(id); }
  // An event of the page: nodes it tells were put under one of the bar's are the bar's too.
  void note_beneath(std::string_view method, const Json& params);
  // A search's results in the browser's order: total of them, the bar's at these places (ascending).
  void note_search(const std::string& search, std::int64_t total, std::vector<std::int64_t> bar_places);
  void forget_search(const std::string& search);
  struct Search {
    std::int64_t total = 0;
    std::vector<std::int64_t> bar_places;
  };
  const Search* search(const std::string& search) const;

  struct Child {
    std::int64_t id = 0;
    bool shown = false;
  };
  void told_children(std::int64_t parent, std::vector<Child> children);
  void told_inserted(std::int64_t parent, std::int64_t previous, Child child);
  void told_removed(std::int64_t parent, std::int64_t id);
  // The last child the agent was shown up to and with previous (0 for none), as the connection was told
  // them; none where they were not followed.
  std::optional<std::int64_t> shown_up_to(std::int64_t parent, std::int64_t previous) const;
  // Whether the agent was shown the child; none where the parent's children were not followed.
  std::optional<bool> shown(std::int64_t parent, std::int64_t id) const;

 private:
  void forget_children(std::int64_t parent);
  void touch(std::int64_t parent);
  std::deque<std::int64_t> id_order_;
  std::unordered_set<std::int64_t> ids_;
  std::deque<std::string> search_order_;
  std::map<std::string, Search> searches_;
  struct Followed {
    std::vector<Child> children;
    std::uint64_t touched = 0;
  };
  std::unordered_map<std::int64_t, Followed> children_;
  std::size_t children_count_ = 0;
  // Each parent as it was told of or changed, numbered; a later touch of a parent makes its earlier stale.
  std::deque<std::pair<std::int64_t, std::uint64_t>> touch_order_;
  std::uint64_t touches_ = 0;
};

// Follows, in the ledger, the children the connection is told: the described nodes listed as the
// parent's (0 for none), and those listed beneath them; shown: whether the agent is shown them, which it
// never is the bar's.
void follow_children(std::int64_t parent, const Json& listed, const BarRefs& bar, bool shown, BarLedger& ledger);
// The same for a described node the connection is told was put in after previous (0: first).
void follow_inserted(std::int64_t parent, std::int64_t previous, const Json& node, const BarRefs& bar, bool shown,
                     BarLedger& ledger);

// The range of a search's results the browser is asked for, for the range [from, to) of the results the
// agent is shown (the page's own); a range the agent may not ask for stays one the browser refuses.
std::pair<std::int64_t, std::int64_t> search_range(const BarLedger::Search& search, std::int64_t from, std::int64_t to);

// A node named by the connection's own node id, outside the nodes the value describes.
struct NodeMention {
  std::string key;
  std::int64_t id = 0;
};
std::vector<NodeMention> node_mentions(const Json& value);

// The object ids of the DOM nodes handed out in the value as remote objects.
std::vector<std::string> node_objects(const Json& value);

// Serialization options for a Runtime call whose value is a list: each DOM node in it comes with its
// backend node id, and nothing of what it holds.
Json node_list_serialization();
// The entries of that list in the call's answer (an empty array when there is none), and the backend
// node id of an entry that is a node.
const Json& serialized_list(const Json& answer);
std::optional<std::int64_t> serialized_backend(const Json& entry);

}  // namespace parvisel::browser
