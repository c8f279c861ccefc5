#include "revision/util/fragment_hash.h"

#include <algorithm>

#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"

namespace vesk::revision {
namespace {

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
  if (!header.is_compressed()) return storage::content_address(payload);
  // The header comes from outside: no buffer beyond the largest leaf is made for it.
  const auto room = static_cast<size_t>(std::min<uint64_t>(header.size_content, storage::FRAGMENT_SIZE_THRESHOLD));
  auto content = storage::decompress_fragment(header, payload, storage::ByteBuffer(room));
  // The decoder itself refuses content of any length but `size_content`.
  if (!content) return std::unexpected(error_set::convert_into<error_set::StorageError>(std::move(content).error()));
  return storage::content_address(content->payload);
}

}  // namespace vesk::revision
