// Where a revision state keeps its objects: immutable content named by its BLAKE3 address. The
// state code needs only reading an object whole, writing one and asking whether one is held; the
// repository binds this to its content paths. Implementations are shared by every task of a
// repository and must be safe to call concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

using SharedBytes = std::shared_ptr<const ByteBuffer>;
using ObjectResult = Result<SharedBytes, error_set::ImmutableError>;
using AddressResult = Result<base::Address, error_set::ImmutableError>;
using ChildrenResult = Result<std::vector<base::AddressWithId>, error_set::ImmutableError>;

// The marks a state object is written with: every state object carries the first, the header
// also the second (they become fragment flags 0x10000 and 0x20000).
struct StateWriteMarks {
  bool state_object = true;
  bool state_header = false;
};

class StateObjectStore {
 public:
  virtual ~StateObjectStore() = default;
  // The whole object; the all-zero address gives an empty buffer without a read.
  asio::awaitable<ObjectResult> read(base::AddressWithId address) {
    return read_at_most(address, std::nullopt);
  }
  // As `read`; content larger than `max_size` fails with `Oversized` before it is assembled.
  virtual asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address,
                                                     std::optional<uint64_t> max_size) = 0;
  // The whole object in a buffer of the caller's own, for one who keeps or changes it; the all-zero
  // address gives an empty buffer. A copy of `read` unless the store copies the bytes it read once,
  // straight into the buffer.
  virtual asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_owned(base::AddressWithId address);
  virtual asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) = 0;
  // Reads the object whole so that a later read finds it locally: a copy fetched from the remote is
  // kept in the local store whatever the repository's own reads do with one. Failures are dropped.
  virtual asio::awaitable<void> fetch_into_local(base::AddressWithId address) { (void)co_await read(address); }
  // True when the object is held locally (a hint; failures read as false).
  virtual asio::awaitable<bool> contains(base::Address address) = 0;
  // The fragments of the object at `address` when it is stored as a fragment list, in list order
  // and with the id of `address`; empty for a single fragment and for an object the store does not
  // hold. A fragment list the store holds but cannot read is an error: its fragments are unknown.
  virtual asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) = 0;
};

// The object at `address` when it has exactly `size` bytes; an `Internal` error
// "unexpected size: slice {} vs content {}" otherwise. The all-zero address gives `size` zeros.
asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_fixed(StateObjectStore& store,
                                                                          base::Address address,
                                                                          size_t size);

asio::awaitable<AddressResult> write_bytes(StateObjectStore& store, ByteBuffer bytes,
                                           StateWriteMarks marks = {});

}  // namespace vesk::revision
