// Whether a change concerns a directory: the node of its `to` side when that side has one, else
// of its `from` side, is neither a file nor a link. The node is read through the state code, so
// the caller names the repository of that side as the state code sees it. Safe from any task.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The side whose node is looked at.
const NodeChangeState& directory_test_side(const NodeChange& change);

// Block-load failures are returned unchanged.
asio::awaitable<StateResult<bool>> change_is_directory(const NodeChange& change,
                                                       StateRepository& repository);

}  // namespace vesk::revision
