// How the local stores build their errors: every failure is a traced `LocalStoreError`; steps that
// fail with a message become `Internal` errors carrying it, system-call failures carry the system's
// error as their source, and callers add their context messages as frames.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_set/traced.h"
#include "storage/local/store_key.h"

namespace vesk::storage {

using error_set::LocalStoreError;
using StoreError = error_set::Traced<LocalStoreError>;
template <class T>
using StoreResult = Result<T, LocalStoreError>;

// An `Internal` error whose text is `message`, with one frame at the caller.
StoreError store_error(std::string message, std::source_location loc = std::source_location::current());
StoreError oversized_error(std::string message, std::source_location loc = std::source_location::current());
StoreError not_supported_error(std::string operation, std::source_location loc = std::source_location::current());

// An `Internal` error for a failed system call (`err` is an errno value), its frame carrying `context`.
StoreError io_store_error(std::string_view context, int err,
                          std::source_location loc = std::source_location::current());

// `SlowDown`: the store is overloaded and the call may be repeated.
StoreError slow_down_error(std::source_location loc = std::source_location::current());

StoreError address_not_found(const AddressWithId& address,
                             std::source_location loc = std::source_location::current());
StoreError payload_not_found(const Address& hash, std::source_location loc = std::source_location::current());

// True when the store asks its caller to slow down and repeat the call.
bool is_overloaded(const StoreError& error);

// Adds a context frame to an error value.
StoreError with_context(StoreError error, std::string_view context,
                        std::source_location loc = std::source_location::current());

// The error's own text followed by every context message, newest first, for logs and tests.
std::string describe(const StoreError& error);

}  // namespace vesk::storage
