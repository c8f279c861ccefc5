// Where a comparison of two states, or of a state and the working tree, puts its changes: a list
// that the sink owns and the caller takes afterwards, or the sending end of a bounded channel whose
// receiver consumes the changes while the walk still runs. A list sink belongs to one task at a
// time (each task of a walk fills its own and hands it back); channel senders may be cloned into
// any number of tasks, and the channel closes for the receiver once every clone is gone.
#pragma once

#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/change/node_change.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// The channel a streaming diff sends into; its items are results so that the same channel can
// carry a walker's failure to the consumer.
using DiffSender = base::Sender<StateResult<NodeChange>>;

class DiffSink {
 public:
  // A list sink, continuing `changes`.
  static DiffSink collecting(std::vector<NodeChange> changes = {}) { return DiffSink(std::move(changes)); }
  static DiffSink streaming(DiffSender sender) { return DiffSink(std::move(sender)); }

  bool is_channel() const { return std::holds_alternative<DiffSender>(target_); }
  // The changes of a list sink, in the order they were sent; none for a channel sink.
  std::vector<NodeChange>* collected() { return std::get_if<std::vector<NodeChange>>(&target_); }
  std::vector<NodeChange> take_changes();

  // The sink of a child task: a clone of the sender, or a new empty list.
  DiffSink for_child() const;

 private:
  explicit DiffSink(std::vector<NodeChange> changes) : target_(std::move(changes)) {}
  explicit DiffSink(DiffSender sender) : target_(std::move(sender)) {}

  friend asio::awaitable<StateResult<void>> send_node_change(DiffSink& sink, NodeChange change);
  friend void absorb_child_sink(DiffSink& parent, DiffSink child);

  std::variant<std::vector<NodeChange>, DiffSender> target_;
};

// Appends to a list sink; on a channel sink waits for room and sends. `Internal` "Diff receiver
// dropped" when the channel's receiver is gone (the change is dropped).
asio::awaitable<StateResult<void>> send_node_change(DiffSink& sink, NodeChange change);

// Takes back the sink a finished child task returned: a child list is appended to a parent list in
// its order; every other combination appends nothing (a returned sender is released).
void absorb_child_sink(DiffSink& parent, DiffSink child);

}  // namespace vesk::revision
