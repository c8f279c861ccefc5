// The tasks that list what a revision state references in the content store, for the fragment
// collection of push, merge and restore: every list is expanded through fragment lists (each
// address by a task of its own, at most 1,000 pending per call) and sorted where it says so.
// Nothing here changes a state; tasks share only the states they read and the store.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

inline constexpr size_t kMaxPendingExpansions = 1000;

// Each non-zero address with every fragment behind it (a fragment list's fragments, recursively,
// then the list itself), in no significant order. A fragment list that cannot be read contributes
// only its own address; a task that ends abnormally fails the call with "Task failure".
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> expand_state_fragments(
    StateRepositoryRef repository, std::vector<base::AddressWithId> items);

// `expand_state_fragments`, sorted.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> expand_state_fragments_sorted(
    StateRepositoryRef repository, std::vector<base::AddressWithId> items);

// The expanded fragments of the state's root objects, sorted.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> state_root_fragments(
    StateRef state, StateRepositoryRef repository);

// The expanded fragments of the metadata blobs that file-metadata block `block` of `target` (stored
// at `target_block`) names and its base block (at `base_block`, none: an empty block) does not,
// together with those of the addresses the blobs hold; sorted, without duplicates. Only live slots
// of the node block count.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> file_metadata_blob_fragments(
    StateRef target, StateRepositoryRef repository, uint64_t block, base::Address target_block,
    std::optional<base::Address> base_block);

}  // namespace vesk::revision
