// The node a repository path names in one state, for the operations that change or read a node's
// file metadata in that very state. Reads only; safe from any task.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The node id; none for node ids 0 and 0xFFFFFFFF and for a path that passes into a linked
// repository (its node belongs to the linked state, whose file-metadata blocks are not this
// state's). A failed lookup passes on.
asio::awaitable<StateResult<std::optional<NodeId>>> node_of_path(StateRef state, StateRepositoryRef repository,
                                                                 std::string path);

}  // namespace vesk::revision
