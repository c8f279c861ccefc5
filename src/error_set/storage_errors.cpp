#include "error_set/storage_errors.h"

#include <utility>

#include "error_set/convert.h"

namespace vesk::error_set {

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
