#include "error_set/storage_errors.h"

#include <utility>

#include "error_set/convert.h"
#include "error_set/traced_text.h"

namespace vesk::error_set {
namespace {

// Each outcome of the transport mapping has its own position in the content store's error module.
constexpr SourcePosition kDisconnectedPosition{kStorageErrorPosition.file, 43, 52};
constexpr SourcePosition kSlowDownPosition{kStorageErrorPosition.file, 44, 48};
constexpr SourcePosition kAddressNotFoundPosition{kStorageErrorPosition.file, 46, 17};
constexpr SourcePosition kNotConnectedPosition{kStorageErrorPosition.file, 48, 17};

}  // namespace

Traced<StorageError> new_storage_internal_error(std::string_view text) {
  return internal_from_text<StorageError>(text, kStorageErrorPosition);
}

Traced<StorageError> new_storage_boxed_internal_error(std::string text) {
  return internal_from_owned_text<StorageError>(std::move(text), kStorageErrorPosition);
}

Traced<StorageError> new_storage_internal_with_message(Traced<LocalStoreError> error,
                                                       std::string_view message) {
  return trace_error_with_message<StorageError>(std::move(error), message, kStorageErrorPosition);
}

Traced<StorageError> new_storage_slow_down(std::source_location location) {
  return new_traced<StorageError>(SlowDown{}, location);
}

Traced<StorageError> new_storage_oversized(std::string context, std::source_location location) {
  return new_traced<StorageError>(Oversized{std::move(context)}, location);
}

Traced<StorageError> new_storage_address_not_found(const base::AddressWithId& address,
                                                   std::source_location location) {
  return new_traced<StorageError>(AddressNotFound{address}, location);
}

Traced<StorageError> into_storage_error(const Traced<TransportError>& error, const base::AddressWithId& address) {
  switch (error.inner.kind()) {
    case ErrorKind::Disconnected: return new_traced<StorageError>(Disconnected{}, kDisconnectedPosition);
    case ErrorKind::SlowDown: return new_traced<StorageError>(SlowDown{}, kSlowDownPosition);
    case ErrorKind::NotFound:
    case ErrorKind::NoRemote: return new_traced<StorageError>(AddressNotFound{address}, kAddressNotFoundPosition);
    default: return new_traced<StorageError>(NotConnected{traced_to_string(error)}, kNotConnectedPosition);
  }
}

Traced<CompressionError> new_compression_failure(std::string_view text) {
  return internal_from_text<CompressionError>(text, kCompressionErrorPosition);
}

Traced<LocalStoreError> new_local_store_failure(std::string_view text) {
  return internal_from_text<LocalStoreError>(text, kLocalStoreErrorPosition);
}

Traced<LocalStoreError> local_store_failure_with_context(Traced<InternalOnlyError> error,
                                                         std::string_view message, SourcePosition position) {
  return trace_error_with_message<LocalStoreError>(std::move(error), message, position);
}

Traced<LocalStoreError> local_store_failure_with_source(SharedError source, std::string_view message,
                                                        SourcePosition position) {
  return trace_error_with_message<LocalStoreError>(std::move(source), message, position);
}

}  // namespace vesk::error_set
