// The check every walk over a directory's child chain makes for each child: the child must name
// the directory as its parent, and the chain must not run in a circle (Brent's cycle test, so a
// loop of length k is caught within about 2k steps). A plain value owned by one walk.
#pragma once

#include <cstdint>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node.h"

namespace vesk::revision {

struct ChildWalkCheck {
  uint32_t has_saved = 0;
  NodeId saved_node = 0;
  NodeId walk_parent = 0;
  uint32_t step_count = 0;
  uint32_t step_limit = 1;

  static ChildWalkCheck for_directory(NodeId directory) { return ChildWalkCheck{0, 0, directory, 0, 1}; }
};

// `InvalidNodeHierarchy` when `record` (of node `id`) does not name `expected_parent`.
Result<void, error_set::StateError> check_node_parent(const Node& record, NodeId id,
                                                      NodeId expected_parent);

// `InvalidNodeHierarchy` when `record` (of node `id`) does not name `expected_parent`, or when the
// walk has come back to a node it passed; the guard is then left unchanged.
Result<void, error_set::StateError> check_child_parent(const Node& record, NodeId id,
                                                       NodeId expected_parent, ChildWalkCheck& check);

}  // namespace vesk::revision
