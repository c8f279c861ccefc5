// Node changes: how one path differs between two revision states (its action, the node on each
// side, the path, and for a move its source), and the operations on change lists the engine shares:
// undoing them, moving them to another path prefix and sorting them by path. Plain values; the
// shared handles they hold may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

class RepositoryContext;
class State;

enum class NodeChangeAction : uint16_t { Keep = 0, Add = 1, Delete = 2, Move = 3, Copy = 4 };

// `ChangeStatusFlags` bits.
namespace change_flags {
inline constexpr uint16_t kNone = 0x0;
inline constexpr uint16_t kModify = 0x1;
inline constexpr uint16_t kMerge = 0x2;
inline constexpr uint16_t kConflict = 0x6;
inline constexpr uint16_t kConflictResolved = 0xE;
inline constexpr uint16_t kConflictAutomerged = 0x16;
inline constexpr uint16_t kConflictMine = 0x26;
inline constexpr uint16_t kConflictTheirs = 0x46;
inline constexpr uint16_t kStaged = 0x80;
inline constexpr uint16_t kDirty = 0x100;
}  // namespace change_flags

struct NodeChangeState {
  std::shared_ptr<RepositoryContext> repository;
  std::shared_ptr<State> state;
  base::AddressWithId address;
  NodeId node = kNoNode;
  NodeFlags flags = 0;
};

struct NodeChange {
  NodeChangeAction action = NodeChangeAction::Keep;
  uint16_t flags = change_flags::kNone;
  NodeChangeState from;
  NodeChangeState to;
  RepoPath path;                      // for a move, its destination
  std::optional<RepoPath> from_path;  // the source of a move
  // The mode the realized node takes in place of the to node's own: a merge that keeps one side's
  // bytes and the other side's executable bit gives it; none for every other change.
  std::optional<uint16_t> merged_mode;
};

using NodeChangePair = std::pair<NodeChange, NodeChange>;

// Whether a side of a change holds a directory: a node that is neither a file nor a link.
inline bool holds_directory(const NodeChangeState& side) {
  return is_chain_node(side.node) && (side.flags & (node_flags::File | node_flags::Link)) == 0;
}

// The change flags a change carries: `Dirty` and `Staged` from the node's marks, the merge and
// conflict marks, and `Modify` for a Keep whose to side has no node. `record_flags` are those of the
// to side's node when it has one, else of the from side's, else 0.
uint16_t derive_change_flags(NodeFlags record_flags, NodeChangeAction action, NodeId to_node);

// Turns a change into the one that undoes it: sides swapped, only Modify kept in the flags, the
// merged mode dropped (the from node has its own).
void invert_change(NodeChange& change);
// Reverses the list and inverts every change; applied in order, the result undoes the list.
void invert_changes(std::vector<NodeChange>& changes);
// Moves `path` and `from_path` that lie at or below `old_prefix` (whole components) below
// `new_prefix`; other paths stay.
void replace_change_path_prefix(NodeChange& change, std::string_view old_prefix,
                                std::string_view new_prefix);
// Stable sorts by `path` (byte order of the case-preserved text); pairs by their second change.
void sort_changes_by_path(std::vector<NodeChange>& changes);
void sort_change_pairs_by_path(std::vector<NodeChangePair>& pairs);
// The side of a change where the path has no node.
NodeChangeState empty_change_side(std::shared_ptr<RepositoryContext> repository,
                                  std::shared_ptr<State> state);

}  // namespace vesk::revision
