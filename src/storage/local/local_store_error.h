// The error value of the local stores' operations: a kind, the address or hash it concerns and, for
// internal failures, the message of the step that failed. Plain values, freely copied between threads.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "error_set/traced.h"
#include "storage/local/store_key.h"

namespace vesk::storage {

enum class LocalStoreErrorKind : uint32_t {
  AddressNotFound,
  PayloadNotFound,
  NotSupported,
  Internal,
};

struct LocalStoreError {
  LocalStoreErrorKind kind = LocalStoreErrorKind::Internal;
  AddressWithId address{};  // AddressNotFound
  Address hash{};           // PayloadNotFound
  std::string message;      // NotSupported, Internal

  std::string display() const;
};

using StoreError = error_set::Traced<LocalStoreError>;
template <class T>
using StoreResult = Result<T, LocalStoreError>;

// An `Internal` error carrying `message`, with one frame at the caller.
StoreError store_error(std::string message, std::source_location loc = std::source_location::current());

// An `Internal` error for a failed system call: the message is the system's text for `err`, the frame
// carries `context` (for example "Failed writing to packstore file").
StoreError io_store_error(std::string_view context, int err,
                          std::source_location loc = std::source_location::current());

StoreError address_not_found(const AddressWithId& address,
                             std::source_location loc = std::source_location::current());
StoreError payload_not_found(const Address& hash,
                             std::source_location loc = std::source_location::current());

// Adds a context frame to an error value (the `forward` of plain errors).
StoreError with_context(StoreError error, std::string_view context,
                        std::source_location loc = std::source_location::current());

// The error's text followed by its context messages, newest first, for logs and tests.
std::string describe(const StoreError& error);

}  // namespace vesk::storage
