/*
 * Converts keys between the content store's types and the revision code's, and turns store and
 * transport failures into immutable errors. An `immutable_kind` picks the matching error, and the
 * `immutable_failure` overloads join it with the trace the failure already carried; those given a
 * context add one more frame.
 */
#include "revision/content/storage_bridge.h"


namespace vesk::revision {
namespace {

using error_set::ImmutableError;
using storage::StorageErrorKind;

// There is no default case: `Internal`, and a value the switch does not name, reach the last line
// and become `Internal` with the text as its source. Kinds such as `Disconnected` are passed on
// without their text.
ImmutableError immutable_kind(const storage::StorageError& error) {
  switch (error.kind) {
    case StorageErrorKind::AddressNotFound:
      return error_set::AddressNotFound{from_storage_address(error.address)};
    case StorageErrorKind::PayloadNotFound:
      // Only the address goes into this error; the id is dropped, unlike in `AddressNotFound`
      // above.
      return error_set::PayloadNotFound{from_storage_address(error.address).address};
    case StorageErrorKind::NotConnected: return error_set::NotConnected{error.text};
    case StorageErrorKind::Disconnected: return error_set::Disconnected{};
    case StorageErrorKind::SlowDown: return error_set::SlowDown{};
    case StorageErrorKind::Oversized: return error_set::Oversized{error.text};
    case StorageErrorKind::Maintenance: return error_set::Maintenance{};
    case StorageErrorKind::NoRemote: return error_set::NoRemote{};
    case StorageErrorKind::NotAuthenticated: return error_set::NotAuthenticated{};
    case StorageErrorKind::NotAuthorized: return error_set::NotAuthorized{};
    case StorageErrorKind::NotFound: return error_set::NotFound{};
    case StorageErrorKind::NotSupported: return error_set::NotSupported{error.text};
    case StorageErrorKind::Internal: break;
  }
  return error_set::Internal{error_set::new_string_error(error.text)};
}

// No case here carries a storage address, so no key has to be converted.
ImmutableError immutable_kind(const storage::TransportError& error) {
  using storage::TransportErrorKind;
  switch (error.kind) {
    case TransportErrorKind::Disconnected: return error_set::Disconnected{};
    case TransportErrorKind::SlowDown: return error_set::SlowDown{};
    case TransportErrorKind::NotAuthorized: return error_set::NotAuthorized{};
    case TransportErrorKind::NotAuthenticated: return error_set::NotAuthenticated{};
    case TransportErrorKind::Maintenance: return error_set::Maintenance{};
    case TransportErrorKind::NotFound: return error_set::NotFound{};
    case TransportErrorKind::NoRemote: return error_set::NoRemote{};
    case TransportErrorKind::NotSupported: return error_set::NotSupported{error.text};
    case TransportErrorKind::Oversized: return error_set::Oversized{error.text};
    case TransportErrorKind::Internal: break;
  }
  return error_set::Internal{error_set::new_string_error(error.text)};
}

}  // namespace

// The bytes are copied unchanged; only the id differs in form, plain bytes on the store side and
// an `Id16` here.
storage::AddressWithId to_storage_address(const base::AddressWithId& address) {
  storage::AddressWithId out;
  out.address.bytes = address.address.bytes;
  out.id = address.id.bytes;
  return out;
}

base::AddressWithId from_storage_address(const storage::AddressWithId& address) {
  base::AddressWithId out;
  out.address.bytes = address.address.bytes;
  out.id.bytes = address.id;
  return out;
}

storage::PartitionId to_partition(const base::Id16& repository_id) { return repository_id.bytes; }

// The kind is built from `inner` before the trace is moved out; the caller must not use `error`
// afterwards.
ImmutableFailure immutable_failure(storage::TracedStorageError&& error) {
  return ImmutableFailure{immutable_kind(error.inner), std::move(error.trace)};
}

// `loc` is passed on, not taken here, so that the new frame names the place the caller gave.
ImmutableFailure immutable_failure(storage::TracedStorageError&& error, std::string_view context,
                                   std::source_location loc) {
  return error_set::add_context(immutable_failure(std::move(error)), context, loc);
}

ImmutableFailure immutable_failure(error_set::Traced<storage::TransportError>&& error, std::string_view context,
                                   std::source_location loc) {
  return error_set::add_context(ImmutableFailure{immutable_kind(error.inner), std::move(error.trace)}, context, loc);
}

}  // namespace vesk::revision
