/*
 * Builds the store's error values and renders them as text. The builders join one kind of
 * LocalStoreError with the place in `loc`, which defaults to the calling line, so a helper that
 * wants its own caller named must pass `loc` on. Callers add frames through with_context, and
 * describe reads them back.
 */
#include "storage/local/local_store_error.h"

#include <system_error>

#include "base/types/typed_bytes.h"

namespace vesk::storage {
// Writes the high half of a byte first: 0x3A becomes "3a".
std::string hex_of(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

StoreError store_error(std::string message, std::source_location loc) {
  return error_set::internal_from_owned_text<LocalStoreError>(std::move(message), loc);
}

StoreError oversized_error(std::string message, std::source_location loc) {
  return error_set::new_traced<LocalStoreError>(error_set::Oversized{std::move(message)}, loc);
}

StoreError not_supported_error(std::string operation, std::source_location loc) {
  return error_set::new_traced<LocalStoreError>(error_set::NotSupported{std::move(operation)}, loc);
}

// `err` must be the errno saved right after the failed call, before another call can overwrite it.
StoreError io_store_error(std::string_view context, int err, std::source_location loc) {
  return error_set::trace_error_with_message<LocalStoreError>(std::error_code(err, std::system_category()),
                                                              context, loc);
}

StoreError slow_down_error(std::source_location loc) {
  return error_set::new_traced<LocalStoreError>(error_set::SlowDown{}, loc);
}

bool is_overloaded(const StoreError& error) { return error.inner.is<error_set::SlowDown>(); }

StoreError address_not_found(const AddressWithId& address, std::source_location loc) {
  return error_set::new_traced<LocalStoreError>(error_set::AddressNotFound{address}, loc);
}

StoreError payload_not_found(const Address& hash, std::source_location loc) {
  return error_set::new_traced<LocalStoreError>(error_set::PayloadNotFound{hash}, loc);
}

StoreError with_context(StoreError error, std::string_view context, std::source_location loc) {
  error.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(context)));
  return error;
}

std::string describe(const StoreError& error) {
  std::string text;
  error.inner.value().write_display(text);
  // Frames are pushed at the end, hence the reverse walk. "disk full" with contexts "write index"
  // and then "put" gives "disk full: put: write index"; frames without a context are skipped.
  for (auto frame = error.trace.locations.rbegin(); frame != error.trace.locations.rend(); ++frame) {
    if (frame->context) {
      text += ": ";
      text += frame->context.view();
    }
  }
  return text;
}

}  // namespace vesk::storage
