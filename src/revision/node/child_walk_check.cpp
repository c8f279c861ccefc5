/*
 * Checks one child at a time during a walk, first its parent and then whether the chain has
 * returned to a remembered node.
 */
#include "revision/node/child_walk_check.h"

namespace vesk::revision {
namespace {

error_set::Traced<error_set::StateError> hierarchy_error(NodeId node, NodeId expected, NodeId actual) {
  return error_set::make_traced(
      error_set::StateError(error_set::InvalidNodeHierarchy{node, expected, actual}));
}

}  // namespace

Result<void, error_set::StateError> check_node_parent(const Node& record, NodeId id,
                                                      NodeId expected_parent) {
  if (record.parent != expected_parent) {
    return std::unexpected(hierarchy_error(id, expected_parent, record.parent));
  }
  return {};
}

Result<void, error_set::StateError> check_child_parent(const Node& record, NodeId id,
                                                       NodeId expected_parent, ChildWalkCheck& check) {
  if (auto parent = check_node_parent(record, id, expected_parent); !parent) return parent;
  if (check.has_saved == 1 && check.saved_node == id) {
    // Here the node itself is given as the actual parent, which sets a loop apart from a real
    // parent mismatch.
    return std::unexpected(hierarchy_error(id, check.walk_parent, id));
  }
  // The remembered node moves on at growing distances: children 2, 4, 8 and so on are saved. In
  // the chain a, b, c, b, the second child b is saved and the fourth step finds it again.
  if (check.step_count == check.step_limit) {
    check.saved_node = id;
    check.has_saved = 1;
    // Doubling stops at the largest value, since 0x80000000 * 2 would wrap to 0.
    check.step_limit = check.step_limit >= 0x80000000u ? 0xFFFFFFFFu : check.step_limit * 2;
    check.step_count = 0;
  }
  ++check.step_count;
  return {};
}

}  // namespace vesk::revision
