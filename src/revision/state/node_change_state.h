// One side of a node change as the state diffs build it: the node's content address and flags in a
// state, with the handles of the repository and the state it was read from. Never fails.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"

namespace vesk::revision {

class StateRepository;

// `context` is the repository handle the change carries; `repository` is what the node is read
// through. A node that cannot be read gives a zero address and zero flags.
asio::awaitable<NodeChangeState> read_node_change_state(std::shared_ptr<RepositoryContext> context,
                                                        StateRepository& repository,
                                                        std::shared_ptr<State> state,
                                                        uint32_t node);

}  // namespace vesk::revision
