// The error sets the content store works with (its own `StorageError` and the transport's
// `TransportError`) under the content store's names, and the constructors the store adds for its
// plain failures. Values are plain owned data.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "error_set/storage_errors.h"
#include "error_set/traced.h"
#include "storage/fragment/address.h"

namespace vesk::base {
struct JoinError;
}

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

// The constructors of the store's own plain failures. Each is an `Internal` whose one frame carries
// `context` and records the store's error module, whoever calls it, and whose source is the failure:
// a failure text (a closed semaphore or channel, a job that ended abnormally), a task that gave no
// result, or an input/output error of the operating system.
TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context);
TracedStorageError storage_join_failure(const base::JoinError& error, std::string_view context);
TracedStorageError storage_io_failure(std::error_code error, std::string_view context);

}  // namespace vesk::storage
