/*
 * Checks a payload's length against its header, then leaves the address itself to the storage
 * function, and reports a failure of either step in the storage error set.
 */
#include "revision/util/fragment_hash.h"

#include "storage/fragment/fragment_address.h"

namespace vesk::revision {
namespace {

// The default argument is evaluated where the function is called, so the frame points at the
// failed check rather than at this helper.
std::unexpected<error_set::Traced<error_set::StorageError>> size_mismatch(
    std::string_view message, std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::Traced<error_set::StorageError>{
      error_set::StorageError(error_set::PayloadNotFound{base::Address{}}),
      error_set::Trace::with_frame(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)))});
}

}  // namespace

Result<base::Address, error_set::StorageError> fragment_content_address(const storage::Fragment& header,
                                                                       std::span<const uint8_t> payload) {
  if (payload.size() != header.size_payload) return size_mismatch("Invalid payload size for fragment hash");
  auto address = storage::fragment_content_address(header, payload);
  if (!address) return std::unexpected(error_set::convert_into<error_set::StorageError>(std::move(address).error()));
  return *address;
}

}  // namespace vesk::revision
