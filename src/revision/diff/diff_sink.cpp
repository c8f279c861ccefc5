/*
 * Keeps changes in a list or passes them through a channel, depending on which alternative the
 * sink's variant holds, and lets child tasks fill sinks of their own that are merged back
 * afterwards.
 */
#include "revision/diff/diff_sink.h"

#include <iterator>
#include <utility>

namespace vesk::revision {

std::vector<NodeChange> DiffSink::take_changes() {
  auto* changes = collected();
  if (changes == nullptr) return {};
  // Leaves an empty list behind, so the sink can go on collecting.
  return std::exchange(*changes, {});
}

DiffSink DiffSink::for_child() const {
  if (const auto* sender = std::get_if<DiffSender>(&target_)) return DiffSink(DiffSender(*sender));
  return DiffSink(std::vector<NodeChange>{});
}

asio::awaitable<StateResult<void>> send_node_change(DiffSink& sink, NodeChange change) {
  if (auto* changes = sink.collected()) {
    changes->push_back(std::move(change));
    co_return StateResult<void>{};
  }
  // Cannot throw: the list alternative was ruled out just above.
  auto& sender = std::get<DiffSender>(sink.target_);
  const bool sent = co_await sender.send(StateResult<NodeChange>(std::move(change)));
  if (!sent) co_return std::unexpected(state_error_from_message("Diff receiver dropped"));
  co_return StateResult<void>{};
}

void absorb_child_sink(DiffSink& parent, DiffSink child) {
  auto* into = parent.collected();
  auto* from = child.collected();
  if (into == nullptr || from == nullptr) return;
  // An empty parent takes over the child's whole buffer instead of moving the changes one by one.
  if (into->empty()) {
    *into = std::move(*from);
    return;
  }
  into->insert(into->end(), std::make_move_iterator(from->begin()), std::make_move_iterator(from->end()));
}

}  // namespace vesk::revision
