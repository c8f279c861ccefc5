// The root hash and total size of a committed tree, kept in the state's tree record (bytes 24 to 63)
// rather than in the root node: moving them there leaves the root node's size and content address
// zero. Changes the state in memory under its block and body locks.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"
#include "revision/state/state_tree.h"

namespace vesk::revision {

base::Address tree_root_hash(const StateTree& tree);
uint64_t tree_total_size(const StateTree& tree);

// Moves the root node's hash and size into the tree record; the record is rewritten (and marked
// changed) only when the hash differs from the one it holds.
asio::awaitable<CommitResult<void>> set_state_tree_root(StateRef state, StateRepositoryRef states);

}  // namespace vesk::revision
