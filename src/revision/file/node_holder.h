// The repository and state that hold a node a path lookup found: the given ones, or, when the path
// runs through a link, the linked repository (reached through the same server) and its state.
#pragma once

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct NodeHolder {
  RepositoryRef repository;
  StateRef state;
};

// A linked state that cannot be opened fails with the context "Failed deserializing revision state".
asio::awaitable<Result<NodeHolder, error_set::FileInfoError>> open_node_holder(RepositoryRef repository,
                                                                               StateRef state, NodeLink link);

}  // namespace vesk::revision
