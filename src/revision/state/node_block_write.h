// Writing one node block of a state to the content store: its name data first when it is in memory
// (compacted when appends left dead bytes), whose address goes into the block header, then the
// block itself with only the flags a stored block keeps.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/node_block.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct WrittenNodeBlock {
  base::Address address;
  // The block's bytes and name data as they were written, flags unmasked: a caller compares them
  // with the block to learn whether it changed since.
  ByteBuffer buffer;
  ByteBuffer names;
};

asio::awaitable<StateResult<WrittenNodeBlock>> write_node_block(NodeBlockRef block, StateRepository& repository);

}  // namespace vesk::revision
