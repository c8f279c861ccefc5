// The error sets the content store works with (its own `StorageError` and the transport's
// `TransportError`) under the content store's names, and the one constructor the store adds: an
// `Internal` over a failure text whose frame carries a context message. Values are plain owned data.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_set/storage_errors.h"
#include "error_set/traced.h"
#include "storage/fragment/address.h"

namespace vesk::storage {

using error_set::StorageError;
using error_set::TransportError;

template <class T>
using StorageResult = Result<T, StorageError>;
using TracedStorageError = error_set::Traced<StorageError>;

template <class T>
using TransportResult = Result<T, TransportError>;

using error_set::into_storage_error;
using error_set::new_storage_address_not_found;
using error_set::new_storage_internal_error;
using error_set::new_storage_oversized;
using error_set::new_storage_slow_down;

// `Internal` over `source_text` (a `StringError`), its one frame at the caller carrying `context`.
TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context,
                                                 std::source_location loc = std::source_location::current());

}  // namespace vesk::storage
