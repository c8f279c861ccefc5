// Constructors of the content store's error values: `Internal` values made at its boundary (one
// frame at the store's fixed position), the kind values its read and write paths raise (one frame
// at the caller's position), and the failures of the local stores and of the fragment decoder.
// Each returns a fresh value with a one-frame trace; all are thread-safe.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/boundary/fixed_positions.h"
#include "error_set/error_object.h"
#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::error_set {

// The fragment decoder's set: `NotSupported` for a method this client cannot decode, else `Internal`.
using CompressionError = UnsupportedOpError;

// `Internal` over a copy of `text` (as a `StringError`).
Traced<StorageError> new_storage_internal_error(std::string_view text);
// `Internal` over `text` itself, moved in without a copy.
Traced<StorageError> new_storage_boxed_internal_error(std::string text);
// `Internal` over a local store's error, with `message` as the frame's context.
Traced<StorageError> new_storage_internal_with_message(Traced<LocalStoreError> error,
                                                       std::string_view message);

Traced<StorageError> new_storage_slow_down(std::source_location location = std::source_location::current());
Traced<StorageError> new_storage_oversized(std::string context,
                                           std::source_location location = std::source_location::current());
Traced<StorageError> new_storage_address_not_found(
    const base::AddressWithId& address, std::source_location location = std::source_location::current());

// A remote failure as the content store reports it, for the request of `address`: `Disconnected` and
// `SlowDown` stay, `NotFound` and `NoRemote` become `AddressNotFound` of the address, every other kind
// becomes `NotConnected` holding the failure's display text. The transport trace is dropped; the
// result has one frame at the content store's error module.
Traced<StorageError> into_storage_error(const Traced<TransportError>& error, const base::AddressWithId& address);

// A decoding failure of the fragment decoder: `Internal` over a copy of `text`.
Traced<CompressionError> new_compression_failure(std::string_view text);

// A local-store failure: `Internal` over a copy of `text`.
Traced<LocalStoreError> new_local_store_failure(std::string_view text);
// `Internal` over a failed step of the store's own (its error kept whole as the source), with
// `message` as the frame's context.
Traced<LocalStoreError> local_store_failure_with_context(Traced<InternalOnlyError> error,
                                                         std::string_view message,
                                                         SourcePosition position = kLocalStoreErrorPosition);
// The same over any other error, for example a channel's send error that holds the unsent entry.
Traced<LocalStoreError> local_store_failure_with_source(SharedError source, std::string_view message,
                                                        SourcePosition position = kLocalStoreErrorPosition);

}  // namespace vesk::error_set
