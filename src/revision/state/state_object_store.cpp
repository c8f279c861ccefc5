/*
 * Adds to the object store interface an owned copy of a shared read, a read of an exact size, and
 * a write that takes a plain buffer.
 */
#include "revision/state/state_object_store.h"

#include <fmt/format.h>

#include "revision/state/state_header.h"

namespace vesk::revision {

asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> StateObjectStore::read_owned(
    base::AddressWithId address) {
  auto content = co_await read(address);
  if (!content) co_return std::unexpected(std::move(content.error()));
  co_return ByteBuffer((*content)->begin(), (*content)->end());
}

asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_fixed(StateObjectStore& store,
                                                                          base::Address address,
                                                                          size_t size) {
  ByteBuffer out;
  // `read_owned` would give an empty buffer here, which fails the size check below unless `size`
  // is 0.
  if (is_zero_address(address)) {
    out.assign(size, 0);
    co_return out;
  }
  auto content = co_await store.read_owned(base::address_with_zero_id(address));
  if (!content) co_return std::unexpected(std::move(content.error()));
  // Both shorter and longer content fail: 300 bytes where 320 are wanted give "unexpected size:
  // slice 320 vs content 300".
  if (content->size() != size) {
    co_return std::unexpected(error_set::internal_from_owned_text<error_set::ImmutableError>(
        fmt::format("unexpected size: slice {} vs content {}", size, content->size())));
  }
  co_return std::move(*content);
}

asio::awaitable<AddressResult> write_bytes(StateObjectStore& store, ByteBuffer bytes,
                                           StateWriteMarks marks) {
  // The bytes are moved, not copied, and are constant from here on.
  auto shared = std::make_shared<const ByteBuffer>(std::move(bytes));
  co_return co_await store.write(std::move(shared), marks);
}

}  // namespace vesk::revision
