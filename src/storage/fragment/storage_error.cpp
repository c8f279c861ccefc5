/*
 * Turns three kinds of plain failure into traced storage errors. Each function wraps its input in
 * the matching source type and passes it on with the caller's context. The position is a fixed
 * constant, so the trace names the same place whoever calls; the text is moved, not copied.
 */
#include "storage/fragment/storage_error.h"

#include <utility>

#include "error_set/join_failure.h"

namespace vesk::storage {

TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context) {
  return error_set::trace_error_with_message<StorageError>(error_set::StringError(std::move(source_text)), context,
                                                           error_set::kStorageErrorPosition);
}

TracedStorageError storage_join_failure(const base::JoinError& error, std::string_view context) {
  return error_set::trace_error_with_message<StorageError>(error_set::join_failure_of(error), context,
                                                           error_set::kStorageErrorPosition);
}

TracedStorageError storage_io_failure(std::error_code error, std::string_view context) {
  return error_set::trace_error_with_message<StorageError>(error_set::IoError(error), context,
                                                           error_set::kStorageErrorPosition);
}

}  // namespace vesk::storage
