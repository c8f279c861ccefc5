// Resolving a pending merge, cherry-pick or revert by picking one side for a set of paths: the
// chosen revision's content is written into the working tree and staged with the resolution's
// flags, so that the next commit records the choice. Paths inside linked repositories are resolved
// in the link's own staged state; directories of the chosen revision are restored as a whole. The
// caller holds the repository's write token and has checked that a pending merge of the right kind
// exists. Entries run one after another on the calling task; only directory restores run as tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// The side whose content wins.
enum class ResolveSide : uint8_t {
  Parent = 0,          // the staged state's first parent (the local side)
  MergeParent = 1,     // the merged revision
  CherryPicked = 2,    // the revision the pending cherry-pick came from
  RevertedParent = 3,  // the parent of the revision the pending revert undoes
};

// Resolves `paths` (file-system paths as the caller gave them) with `side`. Sends event 103 with the
// number of paths, 130 for every path it ignores, 105 with the counts when the work is done and 106
// once the staged state is stored. Stores nothing when nothing was staged.
asio::awaitable<StageResult<void>> stage_merge_resolution(RepositoryRef repository, std::vector<std::string> paths,
                                                          ResolveSide side);

// The paths inside linked repositories among a resolution's paths: each is resolved in its link's
// staged state, the link re-pinned to the stored link state, and the parent's staged state and
// anchor stored. Nothing is stored when every path is ignored.
asio::awaitable<StageResult<void>> stage_merge_links(RepositoryRef repository, StateRef staged,
                                                     std::vector<std::string> paths, ResolveSide side);

// Every file at or below `node` of `state` that still carries the staged-merge mark, depth first in
// child-list order. A link node anywhere on the way is refused.
asio::awaitable<StageResult<std::vector<RepoPath>>> collect_staged_merge_paths(StateRef state,
                                                                               RepositoryRef repository,
                                                                               NodeId node, RepoPath path);

// Resolves `path` as deleted: its working-tree entry is removed, the path staged (which then stages
// its deletion), and unless `keep_conflict_copies` is set the conflict side copies beside it removed.
asio::awaitable<StageResult<void>> stage_resolved_deletion(RepoPath path, StageTarget target, StageRunRef run,
                                                           StageOptions options, bool keep_conflict_copies);

// Brings the working tree below the directory `path` to the content of `node` in `target_state`
// and stages every changed path with `options`; the nodes the changes touch lose their staged
// marks first.
asio::awaitable<StageResult<void>> stage_filesystem_changes(StageTarget target, StateRef target_state,
                                                            StageRunRef run, NodeId node, StageOptions options,
                                                            RepoPath path);

// The node flags of one resolved entry: the resolution flag of `side` when the staged node is a
// staged merge, the resolved flag when it is a conflict, and the action that turns the current
// revision's node into the target's (`has_target`/`has_current` tell which exist).
NodeFlags resolution_node_flags(NodeFlags staged_flags, ResolveSide side, bool has_target, bool has_current,
                                const base::AddressWithId& target_address,
                                const base::AddressWithId& current_address);

// The action that turns the current revision's node into the target's: delete, add, modify when
// their content address or file id differ, else none.
NodeFlags merge_action_flags(bool has_target, bool has_current, const base::AddressWithId& target_address,
                             const base::AddressWithId& current_address);

// Whether one of the conflict side copies ("~mine", "~theirs", "~base" appended to the name) of
// `file` exists as a regular file. Blocks: call it on the blocking pool.
bool conflict_side_copy_exists(const std::filesystem::path& file);

// Removes the conflict side copies of `file`; failures and missing copies are ignored.
asio::awaitable<void> remove_conflict_side_copies(std::filesystem::path file);

}  // namespace vesk::revision
