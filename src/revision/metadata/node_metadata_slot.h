// Where a node's metadata address lives in its state: the first 32 bytes of record node % 512 of
// file-metadata block node / 512. The address is read under the block's shared lock and changed
// under its exclusive lock, never across an await; writers that raced are told, so that they start
// over from the address now held and no change is lost.
#pragma once

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/node_id.h"
#include "revision/state/file_metadata_block.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct NodeMetadataSlot {
  FileMetadataBlockRef block;
  uint64_t index = 0;
  uint32_t slot = 0;
};

asio::awaitable<StateResult<NodeMetadataSlot>> load_node_metadata_slot(StateRef state, StateRepository& repository,
                                                                       NodeId node);

base::Address read_node_metadata_address(const NodeMetadataSlot& slot);

// When the record still holds `expected`: writes `updated` unless it is already held, and returns
// none. Otherwise changes nothing and returns the address the record holds now. The first change of
// a block lists it as changed and marks the state header changed.
std::optional<base::Address> swap_node_metadata_address(State& state, const NodeMetadataSlot& slot,
                                                        const base::Address& expected, const base::Address& updated);

// Writes `address` whatever the record held, marking the block changed as above.
void write_node_metadata_address(State& state, const NodeMetadataSlot& slot, const base::Address& address);

}  // namespace vesk::revision
