// A pending merge, cherry-pick or revert is the staged state itself: its header flags say which
// kind is pending, its merge parent is the merged revision and its metadata address the metadata
// of the revision to be committed. These helpers read the kind, find the pending merge a step of
// the resolve cycle works on, and carry the merged revision's metadata address. Safe from any task.
#pragma once

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

enum class PendingMergeKind : uint32_t { None = 0, Merge = 1, CherryPick = 2, Revert = 3 };

// Cherry-pick flag first, then revert, then merge; a link merge state alone counts as a merge.
PendingMergeKind pending_merge_kind(const State& state);

// The staged state (or, without one, the state the staged anchor or else the current anchor names)
// when its pending kind is `expected`: "No merge is in progress" for none, "Invalid merge type" for
// another kind, both `Internal`.
asio::awaitable<MergeResult<StateRef>> expect_pending_merge(RepositoryRef repository, std::optional<StateRef> staged,
                                                            PendingMergeKind expected);

// Refuses ("A merge is already in progress") when the staged state records a merge, cherry-pick or
// revert; a missing or unreadable staged anchor or state counts as none.
asio::awaitable<MergeResult<void>> expect_no_pending_merge(RepositoryRef repository);

// Writes the metadata address of `from` into `to` and marks `to`'s header changed. Never fails.
void copy_merged_revision_metadata(const State& from, State& to);

// The event numbers a kind sends; zero for `None`.
struct MergeKindEvents {
  uint32_t conflict = 0;
  uint32_t resolved = 0;
  uint32_t resolve_end = 0;
  uint32_t unresolved = 0;
  uint32_t unresolve_end = 0;
  uint32_t abort_begin = 0;
  uint32_t abort_end = 0;
};
MergeKindEvents merge_kind_events(PendingMergeKind kind);

}  // namespace vesk::revision
