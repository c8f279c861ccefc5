// Comparing two revision states, whole or below one path, which may lead into a linked repository
// on either side: the changes are streamed into a sink, or collected into a list in which each
// deletion and addition of the same file (by file id) become one move, sorted by path. Reads
// states only; the steps of one call run one after another, the walk itself in tasks of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/diff/diff_sink.h"
#include "revision/diff/diff_walks.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// The filters a streaming diff applies: the view filter only.
inline constexpr uint16_t kStreamingDiffFilters = 2;

// Sends into `sink` how `from_state` becomes `to_state` below `path` (from the root nodes without
// one). A path missing on a side, or whose lookup fails, enters the walk as a side without a node;
// a path that ends inside a linked repository is compared in that repository's state (an error
// opening that state ends the call before anything is sent).
asio::awaitable<StateResult<void>> diff_states_at_paths(std::optional<RepoPath> path, RepositoryRef from_repository,
                                                        StateRef from_state, RepositoryRef to_repository,
                                                        StateRef to_state, DiffSink& sink, uint16_t filter_selection);

// The changes of `diff_states_at_paths`, moves paired and sorted by the bytes of their paths.
asio::awaitable<StateResult<std::vector<NodeChange>>> collect_state_diff(RepositoryRef from_repository,
                                                                         StateRef from_state,
                                                                         RepositoryRef to_repository,
                                                                         StateRef to_state,
                                                                         std::optional<RepoPath> path,
                                                                         uint16_t filter_selection);

// Turns each addition whose file id (not zero) an earlier or later deletion carries into a move from
// the deletion's path and from side, oldest partners first, and drops the deletions so paired (and
// any Keep at the empty path). The list is no longer in its first order afterwards.
void match_moved_changes(std::vector<NodeChange>& changes);

// The change side of `node`: its address and flags, or zero address and flags when it cannot be read.
asio::awaitable<NodeChangeState> load_node_change_state(RepositoryRef repository, StateRef state, NodeId node);

// The diff of a revision diff's two states below `path`, for its walker: sent into `sink` (released
// when the walk ends) with the filters of a streaming diff.
asio::awaitable<StateResult<void>> diff_states_into_walker(RevisionDiffInputs inputs, std::optional<RepoPath> path,
                                                           WalkerSender sink);

}  // namespace vesk::revision
