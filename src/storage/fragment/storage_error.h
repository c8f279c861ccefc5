// The errors of the content store's read and write paths, the remote failures they receive, and the
// constructors that build and convert them. Plain values owned by one task at a time.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "error_set/traced.h"
#include "storage/fragment/address.h"

namespace vesk::storage {

enum class StorageErrorKind : uint32_t {
  AddressNotFound,
  PayloadNotFound,
  NotConnected,
  Disconnected,
  SlowDown,
  Oversized,
  Maintenance,
  NoRemote,
  NotAuthenticated,
  NotAuthorized,
  NotFound,
  NotSupported,
  Internal,
};

struct StorageError {
  StorageErrorKind kind = StorageErrorKind::Internal;
  AddressWithId address{};  // AddressNotFound, PayloadNotFound
  std::string text;         // NotConnected, Oversized, NotSupported; Internal: the source's text

  std::string display() const;
};

template <class T>
using StorageResult = Result<T, StorageError>;
using TracedStorageError = error_set::Traced<StorageError>;

enum class TransportErrorKind : uint32_t {
  Disconnected,
  SlowDown,
  NotAuthorized,
  NotAuthenticated,
  Maintenance,
  NotFound,
  NoRemote,
  NotSupported,
  Oversized,
  Internal,
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Internal;
  std::string text;  // NotSupported, Oversized, Internal

  std::string display() const;
};

template <class T>
using TransportResult = Result<T, TransportError>;

// The display text of a traced error: the newest frame message, ": ", then the inner text.
template <class E>
std::string display_traced(const error_set::Traced<E>& error) {
  std::string inner = error.inner.display();
  for (auto frame = error.trace.locations.rbegin(); frame != error.trace.locations.rend(); ++frame) {
    if (frame->context) return std::string(frame->context.view()) + ": " + inner;
  }
  return inner;
}

TracedStorageError storage_error(StorageErrorKind kind, std::source_location loc = std::source_location::current());
TracedStorageError new_storage_internal_error(std::string_view text,
                                              std::source_location loc = std::source_location::current());
TracedStorageError storage_address_not_found(const AddressWithId& address,
                                             std::source_location loc = std::source_location::current());
TracedStorageError storage_text_error(StorageErrorKind kind, std::string text,
                                      std::source_location loc = std::source_location::current());
// An Internal error whose source is another error (its text kept) and whose frame carries `context`.
TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context,
                                                 std::source_location loc = std::source_location::current());
// Adds one frame carrying `context` at the caller.
TracedStorageError with_context(TracedStorageError error, std::string_view context,
                                std::source_location loc = std::source_location::current());

// A remote failure as the content store reports it; the transport trace is dropped.
TracedStorageError into_storage_error(const error_set::Traced<TransportError>& error, const AddressWithId& address);

}  // namespace vesk::storage
