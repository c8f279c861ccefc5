// The merge base of two branch heads: the newest revision both histories share. The branches'
// ancestry stacks give a first candidate (where one line left the other, or where two siblings left
// their common parent); a bounded search over both histories in batches may find a newer shared
// revision; a concurrent walk through previous merges may find a newer one still. Reads revision
// states only; writes nothing. Safe from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The most entries a history line is extended to, and the most parents one local walk adds.
inline constexpr size_t kMaxHistoryDepth = 500;
inline constexpr size_t kMaxLocalWalkParents = 100;

struct RevisionDivergence {
  base::Address base_revision;
  uint64_t self_distance = 0;   // index of the base in the source line
  uint64_t other_distance = 0;  // index of the base in the target line
  friend bool operator==(const RevisionDivergence&, const RevisionDivergence&) = default;
};

// "RevisionDivergence { base_revision: <hex>, self_distance: n, other_distance: n }".
std::string revision_divergence_debug_text(const RevisionDivergence& divergence);

// The first revision the two histories share within the search limits, with its index in each;
// else `given_base` (with the two line lengths when both lines ended, with 0 and 0 at the depth
// limit). Fails only when the given base's state cannot be loaded.
asio::awaitable<BranchResult<RevisionDivergence>> find_common_base_revision(RepositoryRef repository,
                                                                            base::Address source,
                                                                            base::Address target,
                                                                            base::Address given_base);

// Extends `line` (newest first) by one history batch from its last entry, or from `given_base` when
// it is empty. True (the line is done) when the batch is empty, its last state cannot be loaded or
// is numbered below `base_number`; the line is then left unchanged.
asio::awaitable<bool> extend_history_line(RepositoryRef repository, std::vector<base::Address>& line,
                                          base::Address given_base, uint64_t base_number);

// What the stacks of the two branches say: the two revisions to search from and the given base.
// `first` all zero: the stacks share nothing, and the base is the empty state.
struct StackMatch {
  base::Address first;
  base::Address second;
  base::Address given_base;
};

// Matches the ancestry stacks of two different branches (the source's first); the states of
// candidate bases are loaded only to pick the older of two.
asio::awaitable<StackMatch> match_branch_stacks(RepositoryRef repository, base::Id16 source_id,
                                                base::Address source, const std::vector<BranchStackEntry>& source_stack,
                                                base::Id16 target_id, base::Address target,
                                                const std::vector<BranchStackEntry>& target_stack);

// The newest revision marked by walks from both heads back through parents and merge parents that
// is newer than `base`; `base` when there is none.
asio::awaitable<base::Address> walk_previous_merges(RepositoryRef repository, base::Id16 source_id,
                                                    base::Address source, base::Id16 target_id,
                                                    base::Address target, base::Address base);

// The merge base of the source and the target: from the stacks, the bounded search and, for two
// different branches, the walk through previous merges. Unreadable branch metadata never fails it.
asio::awaitable<BranchResult<base::Address>> choose_merge_base(RepositoryRef repository, base::Id16 source_id,
                                                               base::Address source, base::Id16 target_id,
                                                               base::Address target);

}  // namespace vesk::revision
