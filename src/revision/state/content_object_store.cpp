#include "revision/state/content_object_store.h"

#include <algorithm>

#include "revision/state/state_header.h"
#include "storage/defragment/read_range_to_buffer.h"
#include "storage/fragment/fragment_list.h"
#include "storage/read/read_fragment_healing.h"
#include "storage/write/write_content.h"

namespace vesk::revision {
namespace {

// The content store's failure in the set of the state code's reads and writes, frames kept.
error_set::Traced<error_set::ImmutableError> immutable_error(storage::TracedStorageError&& e) {
  return error_set::convert_into<error_set::ImmutableError>(std::move(e));
}

// The content as a buffer of the state code's own: taken over whole when it was decompressed into
// one (`decode_to_vector`), else copied.
ByteBuffer owned_content(storage::SharedBytes content) {
  if (auto whole = content.take_vector()) return std::move(*whole);
  return ByteBuffer(content.data(), content.data() + content.size());
}

std::optional<uint64_t> tighter(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// The object's bytes as the fragment engine reassembled them, within `max_size` and the store's own
// bound; the all-zero address is the caller's to handle.
asio::awaitable<Result<storage::SharedBytes, error_set::ImmutableError>> ContentObjectStore::read_bytes(
    base::AddressWithId address, std::optional<uint64_t> max_size) {
  storage::StoreOptions options = access_.read_options;
  options.max_size = tighter(options.max_size, max_size);
  // Every reader here keeps the bytes in a buffer of its own: a leaf is decompressed straight into it.
  options.decode_to_vector = true;
  auto content = co_await storage::read_range_to_buffer(options, access_.store, access_.partition.bytes,
                                                        address, std::nullopt, access_.remote);
  if (!content) co_return std::unexpected(immutable_error(std::move(content.error())));
  co_return std::move(content->content);
}

asio::awaitable<ObjectResult> ContentObjectStore::read_at_most(base::AddressWithId address,
                                                               std::optional<uint64_t> max_size) {
  if (is_zero_address(address.address)) co_return std::make_shared<const ByteBuffer>();
  auto content = co_await read_bytes(address, max_size);
  if (!content) co_return std::unexpected(std::move(content.error()));
  co_return std::make_shared<const ByteBuffer>(owned_content(std::move(*content)));
}

asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> ContentObjectStore::read_owned(
    base::AddressWithId address) {
  if (is_zero_address(address.address)) co_return ByteBuffer();
  auto content = co_await read_bytes(address, std::nullopt);
  if (!content) co_return std::unexpected(std::move(content.error()));
  co_return owned_content(std::move(*content));
}

asio::awaitable<void> ContentObjectStore::fetch_into_local(base::AddressWithId address) {
  if (is_zero_address(address.address)) co_return;
  storage::StoreOptions options = access_.read_options;
  options.local_cache = true;
  (void)co_await storage::read_range_to_buffer(options, access_.store, access_.partition.bytes, address, std::nullopt,
                                               access_.remote);
}

asio::awaitable<AddressResult> ContentObjectStore::write(SharedBytes content,
                                                         StateWriteMarks marks) {
  storage::FragmentWriteOptions options = access_.write_options;
  options.header_bit16 = marks.state_object ? 1 : 0;
  options.header_bit17 = marks.state_header ? 1 : 0;
  auto bytes = storage::SharedBytes::with_owner(content, std::span<const uint8_t>(*content));
  // The remote source serves reads always, writes only when the write options send them to the
  // remote: without it an object the local store already holds is not put again.
  storage::RemoteSource remote = options.remote ? access_.remote : nullptr;
  auto stored = co_await storage::write_content(options, access_.store, std::move(bytes),
                                                access_.partition.bytes, {}, std::move(remote),
                                                access_.tracker);
  if (!stored) co_return std::unexpected(immutable_error(std::move(stored.error())));
  co_return stored->address.address;
}

asio::awaitable<bool> ContentObjectStore::contains(base::Address address) {
  auto match = co_await storage::query_local_fragment(access_.store, access_.partition.bytes,
                                                      base::address_with_zero_id(address));
  co_return match.kind == storage::kMatchComplete;
}

asio::awaitable<ChildrenResult> ContentObjectStore::fragment_list_children(base::AddressWithId address) {
  std::vector<base::AddressWithId> children;
  auto match = co_await storage::query_local_fragment(access_.store, access_.partition.bytes, address);
  if (match.kind == 0 || !match.header.is_list()) co_return children;
  auto list = co_await storage::read_fragment_healing(access_.read_options, access_.store,
                                                      access_.partition.bytes, address, access_.remote);
  if (!list) {
    co_return std::unexpected(error_set::add_context(immutable_error(std::move(list.error())), "loading fragment"));
  }
  if (!list->header.is_list()) co_return children;
  const auto entries = list->payload.span();
  for (size_t i = 0; i < storage::fragment_list_length(entries); ++i) {
    children.push_back({storage::fragment_list_entry(entries, i).address, address.id});
  }
  co_return children;
}

asio::awaitable<Result<StateRepositoryRef, error_set::StateError>>
ContentStateRepository::connect_linked(base::Id16 linked) {
  if (!open_linked_) {
    co_return std::unexpected(error_set::make_traced(error_set::StateError(
        error_set::RepositoryNotFound{base::id16_to_hex_string(linked)})));
  }
  co_return co_await open_linked_(linked);
}

}  // namespace vesk::revision
