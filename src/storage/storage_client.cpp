#include "storage/storage_client.h"

namespace vesk::storage {
namespace {

template <class T>
TransportResult<T> not_supported(const char* request) {
  return std::unexpected(error_set::new_traced<TransportError>(error_set::NotSupported{request}));
}

}  // namespace

Task<TransportResult<Fragment>> StorageClient::get_metadata(uint32_t, PartitionId, AddressWithId) {
  co_return not_supported<Fragment>("get metadata");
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

}  // namespace vesk::storage
