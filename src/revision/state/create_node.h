// Adding a node to a state held in memory: a slot is taken (freed slots first, then never-used
// ones, then a new block), the record is written with its name and parent, and the node is linked
// at the head of its parent's child list. Slot allocation is serialised per state by the
// node-creation gate; naming and linking run outside it.
//
// A caller about to create many nodes under one parent while other tasks create nodes elsewhere
// reserves their slots first: taken in one hold of the gate, the siblings share node blocks instead
// of being spread over as many blocks as there are creators, so that a later change to a few of them
// rewrites a few blocks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Slots taken ahead for nodes still to be created, handed out in the order they were taken.
class NodeSlots {
 public:
  std::optional<NodeId> take();

 private:
  friend asio::awaitable<StateResult<NodeSlots>> reserve_node_slots(StateRef, StateRepository&, size_t);
  friend asio::awaitable<StateResult<void>> release_node_slots(StateRef, StateRepository&, NodeSlots);
  std::vector<NodeId> ids_;
  size_t taken_ = 0;
};

// Takes `count` slots in one hold of the node-creation gate (none for 0).
asio::awaitable<StateResult<NodeSlots>> reserve_node_slots(StateRef state, StateRepository& repository,
                                                           size_t count);
// Frees the slots of `slots` that no node was created in.
asio::awaitable<StateResult<void>> release_node_slots(StateRef state, StateRepository& repository,
                                                      NodeSlots slots);

// The new node keeps `record`'s flags, mode, hash, size and address; `parent`, its name range and
// `sibling` are set here. The name must be a valid node name. The slot is the next of `slots` when
// one is left there, else taken now.
asio::awaitable<StateResult<NodeId>> create_node(StateRef state, StateRepository& repository,
                                                 Node record, std::string_view name,
                                                 NodeId parent, NodeSlots* slots = nullptr);

}  // namespace vesk::revision
