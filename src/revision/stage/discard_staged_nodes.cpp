/*
 * Cuts the given nodes out of the staged tree one at a time, reading each node, unlinking it and
 * then marking the state's header dirty, and stops at the first failure.
 */
#include "revision/stage/discard_staged_nodes.h"

#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/scan/vanished_additions.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {

using error_set::UnstageError;

asio::awaitable<UnstageResult<void>> discard_staged_nodes(RepositoryRef repository, StateRef state,
                                                          std::vector<NodeId> nodes) {
  constexpr std::string_view kTarget = "vesk_revision::file::unstage";
  constexpr std::string_view kFailed = "Failed to discard node";
  VESK_LOG_DEBUG(kTarget, "Discarding {} nodes in repository {}", nodes.size(),
                 base::id16_to_hex_string(repository->repository_id()));
  const ScanHandles handles{repository, state, repository_states(repository)};
  for (const NodeId node : nodes) {
    VESK_LOG_DEBUG(kTarget, "Discarding node {} patch", node);
    // Read afresh in each turn, because removing a node changes its neighbour's link: with the
    // chain 5, 6, 7, discarding 6 makes 7 the sibling of 5, and a record of 5 read earlier would
    // still name 6.
    auto reading = co_await read_node_in_state(state, *handles.states, node);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(reading), kFailed));
    auto discarding = co_await unlink_discarded_node(handles, node, record);
    VESK_CO_TRY_VOID(forward<UnstageError>(std::move(discarding), kFailed));
    VESK_LOG_DEBUG(kTarget, "Discarded node {} with patching", node);
    mark_state_header_dirty(*state);
  }
  co_return UnstageResult<void>{};
}

}  // namespace vesk::revision
