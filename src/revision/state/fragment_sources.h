// What a state references in the content store, as the fragment collection reads it before it
// expands fragment lists: the state's root objects, the addresses of its node blocks and
// file-metadata blocks, and the name data object of a node block. Nothing here changes a state.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The link list, metadata and tree of the header; the tree's node block list, file-metadata block
// list and delta block; its name table when there is one; and the state's own address. All-zero
// addresses other than the name table are kept; every id is zero.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> state_root_addresses(
    StateRef state, StateRepository& repository);

// One entry per stored node block, sorted.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> node_block_addresses(
    StateRef state, StateRepository& repository);

// One entry per file-metadata block, in list order.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> file_metadata_block_addresses(
    StateRef state, StateRepository& repository);

// The name data address of the node block stored at `block`; zero for a block of the layout that
// keeps its names inline.
asio::awaitable<StateResult<base::Address>> read_node_block_name_data_address(
    StateRepository& repository, base::Address block);

}  // namespace vesk::revision
