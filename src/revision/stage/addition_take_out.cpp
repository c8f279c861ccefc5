/*
 * Decides whether a node counts as an addition to be dropped and drops lists of such nodes, both
 * by handing the target's state to the shared helpers for vanished additions and turning their
 * errors into stage errors. Deciding and taking out are separate calls, so a caller can collect
 * nodes first.
 */
#include "revision/stage/addition_take_out.h"

#include <utility>

#include "error_set/convert.h"
#include "revision/scan/vanished_additions.h"

namespace vesk::revision {
namespace {

ScanHandles handles_of(const StageTarget& target) { return ScanHandles{target.context, target.state, target.repository}; }

}  // namespace

asio::awaitable<StageResult<bool>> is_addition_to_take_out(const StageTarget& target, NodeId node,
                                                           const Node& record) {
  const ScanHandles handles = handles_of(target);
  auto checked = co_await is_vanished_addition(handles, node, record, VanishedMarks::DirtyOrStaged);
  co_return forward<error_set::StageError>(std::move(checked), "Failed deserializing state node block");
}

asio::awaitable<StageResult<void>> take_out_additions(const StageTarget& target, StageRun& run,
                                                      std::vector<NodeId> nodes) {
  // An empty list returns before the run is noted as changed.
  if (nodes.empty()) co_return StageResult<void>{};
  const ScanHandles handles = handles_of(target);
  // Held to the end of the coroutine, so the next take-out waits until the notes below are made
  // too.
  const base::AsyncMutex::Guard held = co_await run.take_outs.lock();
  auto discarded = co_await discard_vanished_additions(handles, std::move(nodes));
  VESK_CO_TRY_VOID(forward<error_set::StageError>(std::move(discarded), "Failed to take out a vanished addition"));
  run.changed_without_staging.store(true, std::memory_order_relaxed);
  if (run.link_map) run.link_map->mark_link_parent_changed(target.repository->repository_id());
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
