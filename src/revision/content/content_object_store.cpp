#include "revision/content/content_object_store.h"

#include "revision/content/immutable_read.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"

namespace vesk::revision {

asio::awaitable<ObjectResult> ContentObjectStore::read(base::AddressWithId address) {
  auto content = co_await read_immutable_content(std::nullopt, make_store_options(*repository_), repository_, address);
  if (!content) co_return std::unexpected(std::move(content.error()));
  co_return std::make_shared<const ByteBuffer>(content->data(), content->data() + content->size());
}

asio::awaitable<AddressResult> ContentObjectStore::write(SharedBytes content, StateWriteMarks marks) {
  storage::FragmentWriteOptions options = store_write_options(repository_);
  options.header_bit16 = marks.state_object ? 1 : 0;
  options.header_bit17 = marks.state_header ? 1 : 0;
  // The bytes stay owned by `content` for the whole write.
  auto bytes = storage::SharedBytes::with_owner(content, std::span<const uint8_t>(content->data(), content->size()));
  auto stored = co_await write_immutable_content(options, repository_, std::move(bytes), base::Id16{});
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return stored->address.address;
}

asio::awaitable<bool> ContentObjectStore::contains(base::Address address) {
  co_return co_await has_local_payload(repository_, base::address_with_zero_id(address));
}

}  // namespace vesk::revision
