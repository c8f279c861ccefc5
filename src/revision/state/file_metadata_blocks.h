// The file-metadata blocks of a state, loaded on demand beside the node blocks of the same number:
// a table of weak references, the block list read once under its gate, and the older 511-record
// layout widened on load. Safe from many tasks at once; the first block installed wins.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/state/file_metadata_block.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<StateResult<FileMetadataBlockRef>> get_file_metadata_block(
    StateRef state, StateRepository& repository, uint64_t block);
// As get_file_metadata_block, but none (a null reference) for a block that is neither in memory
// nor stored, whose records are therefore all zero: nothing is made for it.
asio::awaitable<StateResult<FileMetadataBlockRef>> find_file_metadata_block(
    StateRef state, StateRepository& repository, uint64_t block);

// One stored block, the older layout widened.
asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_file_metadata_block(
    StateRepository& repository, base::Address address);

// Changes record `slot` under the block's lock; when the block was not yet listed as changed,
// lists it and marks the state header changed.
void set_file_metadata_record(State& state, const FileMetadataBlockRef& block, uint64_t index,
                              uint32_t slot, const NodeFileMetadata& record);

}  // namespace vesk::revision
