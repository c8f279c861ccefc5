#include "storage/local/local_store_error.h"

#include <cstring>
#include <memory>

namespace vesk::storage {

std::string hex_of(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string LocalStoreError::display() const {
  switch (kind) {
    case LocalStoreErrorKind::AddressNotFound:
      return "Address not found: " + hex_of(address);
    case LocalStoreErrorKind::PayloadNotFound:
      return "Payload not found: " + hex_of(hash);
    case LocalStoreErrorKind::NotSupported:
    case LocalStoreErrorKind::Internal:
      break;
  }
  return message;
}

StoreError store_error(std::string message, std::source_location loc) {
  return error_set::make_traced(LocalStoreError{.message = std::move(message)}, loc);
}

StoreError io_store_error(std::string_view context, int err, std::source_location loc) {
  StoreError error = store_error(std::strerror(err), loc);
  error.trace.locations.back().context = std::make_shared<const std::string>(context);
  return error;
}

StoreError address_not_found(const AddressWithId& address, std::source_location loc) {
  return error_set::make_traced(
      LocalStoreError{.kind = LocalStoreErrorKind::AddressNotFound, .address = address, .hash = {}, .message = {}}, loc);
}

StoreError payload_not_found(const Address& hash, std::source_location loc) {
  return error_set::make_traced(
      LocalStoreError{.kind = LocalStoreErrorKind::PayloadNotFound, .address = {}, .hash = hash, .message = {}}, loc);
}

StoreError with_context(StoreError error, std::string_view context, std::source_location loc) {
  error.trace.push(error_set::TraceFrame::at(loc, std::make_shared<const std::string>(context)));
  return error;
}

std::string describe(const StoreError& error) {
  std::string text = error.inner.display();
  for (auto frame = error.trace.locations.rbegin(); frame != error.trace.locations.rend(); ++frame) {
    if (frame->context) text += ": " + *frame->context;
  }
  return text;
}

}  // namespace vesk::storage
