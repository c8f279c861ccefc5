/*
 * Goes through the direct children of one directory node, one after another, and discards each
 * child's subtree, reporting to the commit's journal, discarded-node list and progress counts; the
 * directory's own id is used only to list its children.
 */
#include "revision/commit/deleted_directory_discard.h"

#include "revision/state/node_child_iterators.h"

namespace vesk::revision {

using error_set::CommitError;

asio::awaitable<CommitResult<void>> discard_deleted_directory(StateRef state, StateRepositoryRef states,
                                                              CommitRecords records, NodeId directory) {
  auto created = co_await StateNodeChildrenIterator::create(state, states, directory);
  VESK_CO_TRY(children, forward<CommitError>(std::move(created), kStateBlockFailed));
  const DiscardObservers observers =
      DiscardObservers::journaled(records.journal, records.discarded_nodes, records.progress->counts);
  for (;;) {
    auto stepped = co_await children.next();
    VESK_CO_TRY(child, forward<CommitError>(std::move(stepped), kStateBlockFailed));
    // A null child marks the end, so an empty directory succeeds with nothing discarded.
    if (!child) co_return CommitResult<void>{};
    const DiscardOptions options{true, false};
    auto discarded = co_await discard_node_subtree(state, states, child->id, options, observers);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(discarded), kDiscardStagedDeleteFailed));
  }
}

}  // namespace vesk::revision
