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
  // With `KeepWritten::Yes`, the block's bytes and name data as they were written, flags unmasked:
  // a caller compares them with the block to learn whether it changed since. Empty otherwise.
  ByteBuffer buffer;
  ByteBuffer names;
};

// Whether the written bytes are handed back: keeping them costs a copy of the block and of its names,
// which a store of the whole state, writing a hundred blocks or more, has no use for.
enum class KeepWritten : bool { No = false, Yes = true };

asio::awaitable<StateResult<WrittenNodeBlock>> write_node_block(NodeBlockRef block, StateRepository& repository,
                                                                KeepWritten keep);

}  // namespace vesk::revision
