#pragma once
// What the agent's DevTools answers and events may show of the owner's control bar: nothing. The bar's
// nodes (its host and pointer marks with everything beneath them, shadow trees included) are known by
// their backend node ids, which the browser never gives to another node; these cut them out of a value
// of any shape the DevTools protocol hands out, and list what in a value still has to be checked.
// Threading: plain functions of their arguments.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/util/json.hpp"

namespace parvisel::browser {

using NodeSet = std::unordered_set<std::int64_t>;

// The backend node ids of a described node and of everything in its subtree.
void add_described(const Json& node, NodeSet& out);

// Whether the value may name a node at all: only then need the bar's nodes be read to check it.
bool may_name_nodes(const Json& value);

enum class Cut {
  None,   // nothing of the bar was in it
  Part,   // nodes of the bar were taken out of lists and trees in it
  Whole,  // the value is a node of the bar, or one of its own members was: nothing of it can be shown
};
// The bar's nodes by backend node id, and the remote objects of them handed out with a value.
struct BarRefs {
  const NodeSet& nodes;
  const std::unordered_set<std::string>& objects;
};
// Takes every node of the bar out of the value: described nodes with their subtrees (the count of
// children their parent gives goes down with them), serialized nodes, accessibility nodes with all that
// hangs from them, remote objects, and references by backend node id.
Cut cut_bar_nodes(Json& value, const BarRefs& bar);

// A node named by the connection's own node id, outside the nodes the value describes.
struct NodeMention {
  std::string key;
  std::int64_t id = 0;
};
std::vector<NodeMention> node_mentions(const Json& value);

// The object ids of the DOM nodes handed out in the value as remote objects.
std::vector<std::string> node_objects(const Json& value);

}  // namespace parvisel::browser
