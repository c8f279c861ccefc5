// Settling one conflict of a three-way merge, cherry-pick or revert in the working tree and the
// staged state. On one path: the incoming content goes to "<path>~theirs", the ancestor's to
// "<path>~base" and, for text, the local file to "<path>~mine"; a line merge is tried into the
// working file, and the side files go when it merges cleanly. Conflicts whose sides ended at
// different paths are only staged (an incoming file of a divergent move is written). Every settled
// conflict is counted and announced (event 177). Runs as one task of many; shares only atomics
// and the staged state, which changes under its own locks.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/realize/realize_progress.h"
#include "revision/realize/realize_staging.h"
#include "revision/state/state.h"

namespace vesk::revision {

enum class MergeKind : uint8_t { Invalid = 0, Merge = 1, CherryPick = 2, Revert = 3 };

inline constexpr std::string_view kTheirsSuffix = "~theirs";
inline constexpr std::string_view kBaseSuffix = "~base";
inline constexpr std::string_view kMineSuffix = "~mine";

// The filter selection conflict nodes are staged with: the second filter of the repository's pair.
inline constexpr uint16_t kConflictFilterSelection = 2;
// The bits of a node's kind (file, link), which a node staged for a conflict keeps.
inline constexpr NodeFlags kConflictKindBits = node_flags::File | node_flags::Link;

// Whether a side of a conflict's change has a node.
inline bool conflict_side_present(const NodeChangeState& side) { return is_chain_node(side.node); }

struct MergeConflictInputs {
  RepositoryRef repository;
  std::shared_ptr<const FilesystemProvider> provider;
  StateRef base;    // the merge base: the nodes the source change starts from
  StateRef source;  // the incoming revision: the nodes the source change leads to
  StateRef staged;  // none: nothing is staged
  RealizeProgressRef progress;
  MergeKind kind = MergeKind::Merge;
  bool stage_only = false;  // no write access needed; the working file and side files are left as found
  LinkParentMapRef links;   // the operation's link map: conflicts inside linked repositories are staged there
};

// `conflict` is (source change: base to incoming, target change: base to local).
asio::awaitable<RealizeResult<void>> realize_merge_conflict(NodeChangePair conflict, MergeConflictInputs inputs);

// Marks the staged state's header as holding an unresolved conflict of `kind`; `Invalid` fails
// with "Invalid change data".
RealizeResult<void> mark_state_conflicted_by_kind(State& state, MergeKind kind);

}  // namespace vesk::revision
