#include "storage/storage_client.h"

#include "base/runtime/spawn.h"

namespace vesk::storage {
namespace {

template <class T>
TransportResult<T> not_supported(const char* request) {
  return std::unexpected(error_set::new_traced<TransportError>(error_set::NotSupported{request}));
}

asio::awaitable<void> release_quietly(std::shared_ptr<StorageClient> client, uint32_t session_id) {
  try {
    co_await client->release_session(session_id);
  } catch (...) {
  }
}

}  // namespace

const char* fetched_fragment_fault(const Fragment& header) {
  if (header.size_payload == 0) return "fragment response has size_payload == 0";
  if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return "fragment response size_payload exceeds FRAGMENT_SIZE_THRESHOLD";
  }
  if (header.size_content < header.size_payload) return "fragment response size_payload exceeds size_content";
  if (header.is_list()) {
    if ((header.flags & 0xFE) != 0) return "fragment response has both fragmented and compressed flags set";
  } else if (header.size_content > FRAGMENT_SIZE_THRESHOLD) {
    return "non-fragmented fragment response size_content exceeds FRAGMENT_SIZE_THRESHOLD";
  }
  return nullptr;
}

Task<TransportResult<uint32_t>> StorageClient::authorize(std::string, base::Id16) {
  co_return not_supported<uint32_t>("authorize");
}

Task<void> StorageClient::release_session(uint32_t) { co_return; }

Task<TransportResult<FetchedFragment>> StorageClient::get_alternate(uint32_t session_id, AddressWithId address) {
  return get(session_id, address);
}

Task<TransportResult<Fragment>> StorageClient::get_metadata(uint32_t, PartitionId, AddressWithId) {
  co_return not_supported<Fragment>("get metadata");
}

Task<TransportResult<std::vector<uint8_t>>> StorageClient::query(uint32_t, std::vector<AddressWithId>) {
  co_return not_supported<std::vector<uint8_t>>("query");
}

Task<TransportResult<void>> StorageClient::copy(uint32_t, PartitionId, AddressWithId, base::Id16) {
  co_return not_supported<void>("copy");
}

Task<TransportResult<MutableWord>> StorageClient::mutable_load(uint32_t, PartitionId, MutableKey, uint32_t) {
  co_return not_supported<MutableWord>("mutable load");
}

Task<TransportResult<void>> StorageClient::mutable_store(uint32_t, PartitionId, MutableKey, MutableWord, uint32_t) {
  co_return not_supported<void>("mutable store");
}

Task<TransportResult<MutableWord>> StorageClient::mutable_cas(uint32_t, PartitionId, MutableKey, MutableWord,
                                                             MutableWord, uint32_t) {
  co_return not_supported<MutableWord>("mutable compare and swap");
}

Task<void> StorageClient::close() { co_return; }

void release_session_in_background(std::shared_ptr<StorageClient> client, uint32_t session_id) {
  base::spawn_detached(release_quietly(std::move(client), session_id));
}

}  // namespace vesk::storage
