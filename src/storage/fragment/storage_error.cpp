#include "storage/fragment/storage_error.h"

#include <memory>

namespace vesk::storage {

std::string StorageError::display() const {
  switch (kind) {
    case StorageErrorKind::AddressNotFound: return "Address not found: " + to_hex(address);
    case StorageErrorKind::PayloadNotFound: return "Payload not found: " + to_hex(address.address);
    case StorageErrorKind::NotConnected: return "Not connected to remote: " + text;
    case StorageErrorKind::Disconnected: return "Disconnected from server";
    case StorageErrorKind::SlowDown: return "Store overloaded, slow down";
    case StorageErrorKind::Oversized: return "Oversized: " + text;
    case StorageErrorKind::Maintenance: return "Server is in maintenance mode";
    case StorageErrorKind::NoRemote: return "No remote configured";
    case StorageErrorKind::NotAuthenticated: return "Not authenticated";
    case StorageErrorKind::NotAuthorized: return "Not authorized to access repository";
    case StorageErrorKind::NotFound: return "Not found";
    case StorageErrorKind::NotSupported: return "Operation not supported: " + text;
    case StorageErrorKind::Internal: return text;
  }
  return text;
}

std::string TransportError::display() const {
  switch (kind) {
    case TransportErrorKind::Disconnected: return "Disconnected from server";
    case TransportErrorKind::SlowDown: return "Store overloaded, slow down";
    case TransportErrorKind::NotAuthorized: return "Not authorized to access repository";
    case TransportErrorKind::NotAuthenticated: return "Not authenticated";
    case TransportErrorKind::Maintenance: return "Server is in maintenance mode";
    case TransportErrorKind::NotFound: return "Not found";
    case TransportErrorKind::NoRemote: return "No remote configured";
    case TransportErrorKind::NotSupported: return "Operation not supported: " + text;
    case TransportErrorKind::Oversized: return "Oversized: " + text;
    case TransportErrorKind::Internal: return text;
  }
  return text;
}

TracedStorageError storage_error(StorageErrorKind kind, std::source_location loc) {
  return error_set::make_traced(StorageError{kind, {}, {}}, loc);
}

TracedStorageError new_storage_internal_error(std::string_view text, std::source_location loc) {
  return error_set::make_traced(StorageError{StorageErrorKind::Internal, {}, std::string(text)}, loc);
}

TracedStorageError storage_address_not_found(const AddressWithId& address, std::source_location loc) {
  return error_set::make_traced(StorageError{StorageErrorKind::AddressNotFound, address, {}}, loc);
}

TracedStorageError storage_text_error(StorageErrorKind kind, std::string text, std::source_location loc) {
  return error_set::make_traced(StorageError{kind, {}, std::move(text)}, loc);
}

TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context,
                                                 std::source_location loc) {
  TracedStorageError error{StorageError{StorageErrorKind::Internal, {}, std::move(source_text)},
                           error_set::Trace::with_frame(error_set::TraceFrame::at(
                               loc, error_set::SharedText::copy(context)))};
  return error;
}

TracedStorageError with_context(TracedStorageError error, std::string_view context, std::source_location loc) {
  error.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(context)));
  return error;
}

TracedStorageError into_storage_error(const error_set::Traced<TransportError>& error,
                                      const AddressWithId& address) {
  switch (error.inner.kind) {
    case TransportErrorKind::Disconnected: return storage_error(StorageErrorKind::Disconnected);
    case TransportErrorKind::SlowDown: return storage_error(StorageErrorKind::SlowDown);
    case TransportErrorKind::NotFound:
    case TransportErrorKind::NoRemote: return storage_address_not_found(address);
    case TransportErrorKind::Internal:
      return storage_text_error(StorageErrorKind::NotConnected, display_traced(error));
    default: return storage_text_error(StorageErrorKind::NotConnected, error.inner.display());
  }
}

}  // namespace vesk::storage
