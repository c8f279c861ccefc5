/*
 * Feeds changes through a channel from a producer, which looks up target records and adds up the
 * totals, to a consumer, which realizes them one by one while file writes run in tasks of their
 * own. The end of the channel is the normal stop signal: the producer drops its sender and the
 * consumer's receive then yields nothing. After an error the consumer takes no more items but
 * still joins the writes it has started.
 */
#include "revision/realize/realize_pipeline.h"

#include <optional>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_blocks.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr std::string_view kRecursionTaskFailed = "Recursion task failed";

asio::awaitable<RealizeResult<Node>> target_record(const NodeChange& change) {
  if (change.to.state == nullptr || change.to.repository == nullptr) {
    co_return std::unexpected(error_set::internal_from_text<RealizeError>(msg::kFailedDeserializingStateNodeBlock));
  }
  StateRepositoryRef states = repository_states(change.to.repository);
  auto loaded = co_await get_node_block(change.to.state, *states, node_block_of(change.to.node));
  VESK_CO_TRY(block, forward<RealizeError>(std::move(loaded), msg::kFailedDeserializingStateNodeBlock));
  co_return block->read_node(node_slot_of(change.to.node));
}

asio::awaitable<RealizeResult<void>> feed_items(const NodeChangeList& changes, RealizeProgress& progress,
                                                base::Sender<RealizeItem>& sender) {
  for (const NodeChange& change : *changes) {
    if (change.action == NodeChangeAction::Delete) continue;
    VESK_CO_TRY(record, co_await target_record(change));
    // A merged mode replaces the recorded one in this copy of the node, so writing and staging
    // both see it while the target state stays untouched.
    if (change.merged_mode) record.mode = *change.merged_mode;
    // Totals grow while items are already being realized, so they are provisional until
    // totals_complete is set.
    if ((record.flags & node_flags::File) != 0) {
      progress.files_total.fetch_add(1, std::memory_order_relaxed);
      progress.bytes_total.fetch_add(record.size, std::memory_order_relaxed);
    }
    RealizeItem item{change, record};
    const bool sent = co_await sender.send(std::move(item));
    // A refused send means the receiving side is gone; the consumer's own error, if it has one,
    // tells why.
    if (!sent) co_return std::unexpected(error_set::internal_from_text<RealizeError>(kRecursionTaskFailed));
  }
  co_return RealizeResult<void>{};
}

// Keeps the first error; later ones are dropped.
void record_file_outcome(std::optional<error_set::Traced<RealizeError>>& first, RealizeFileTasks::Outcome outcome) {
  if (first) return;
  if (!outcome) {
    first = recursion_task_failed(outcome.error());
  } else if (!*outcome) {
    first = std::move(*outcome).error();
  }
}

}  // namespace

error_set::Traced<RealizeError> recursion_task_failed(const base::JoinError& error, std::source_location loc) {
  return error_set::trace_error_with_message<RealizeError>(join_failure_of(error), kRecursionTaskFailed,
                                                           loc);
}

asio::awaitable<RealizeResult<void>> realize_change_producer(NodeChangeList changes, RealizeProgressRef progress,
                                                             base::Sender<RealizeItem> sender) {
  auto fed = co_await feed_items(changes, *progress, sender);
  { base::Sender<RealizeItem> dropped = std::move(sender); }
  // Set even when feeding failed, since no further item will be counted.
  progress->totals_complete.store(1, std::memory_order_relaxed);
  send_realize_progress(*progress);
  co_return fed;
}

asio::awaitable<RealizeResult<void>> realize_change_consumer(base::Receiver<RealizeItem> receiver,
                                                             RealizeConsumerInputs inputs) {
  RealizeFileTasks tasks;
  std::optional<error_set::Traced<RealizeError>> first;
  // An error from an item or from a collected write ends the intake.
  while (!first) {
    std::optional<RealizeItem> item = co_await receiver.receive();
    if (!item) break;
    auto realized = co_await realize_change_item(std::move(*item), tasks, inputs.limiter->file_inflight,
                                                 inputs.provider, inputs.staging, inputs.progress, inputs.options);
    if (!realized && !first) first = std::move(realized).error();
    // Collects only writes that are already done, oldest first; a slow one at the front hides
    // finished ones behind it until a later round or the final loop.
    while (tasks.front_finished()) {
      std::optional<RealizeFileTasks::Outcome> next = co_await tasks.join_front();
      if (next) record_file_outcome(first, std::move(*next));
    }
  }
  // Leaving earlier would let the destructor of `tasks` abort writes that are still under way.
  while (!tasks.empty()) {
    std::optional<RealizeFileTasks::Outcome> next = co_await tasks.join_front();
    if (next) record_file_outcome(first, std::move(*next));
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
