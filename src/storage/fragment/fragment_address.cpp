/*
 * Computes the content address of a stored fragment and checks a payload's length against its
 * header. The address is taken over the decompressed content, so a compressed fragment is decoded
 * first, and both the stored and the decoded length must agree with the header before that content
 * is hashed. The address is returned without being compared to an expected one.
 */
#include "storage/fragment/fragment_address.h"

#include <fmt/format.h>

#include "error_set/convert.h"
#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"

namespace vesk::storage {
namespace {

// The content the header promises is not there: the payload or its decompressed form has another
// length. The kind carries no address of its own here, since the content's address is what failed.
std::unexpected<TracedStorageError> size_mismatch(std::string_view message,
                                                  std::source_location loc = std::source_location::current()) {
  return std::unexpected(TracedStorageError{
      StorageError(error_set::PayloadNotFound{Address{}}),
      error_set::Trace::with_frame(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)))});
}

}  // namespace

StorageResult<Address> fragment_content_address(const Fragment& header, std::span<const uint8_t> payload) {
  if (payload.size() != header.size_payload) return size_mismatch("Invalid payload size for fragment hash");
  // A low byte of 0 or 1 has no codec bit: flags 0x10001 give 1 and the payload is hashed as it
  // stands, while 0x2 goes on to decompression.
  if ((header.flags & 0xFF) < 2) return content_address(payload);
  // The cap keeps a huge size_content from asking for a buffer of more than 262144 bytes here.
  auto plain = decompress_fragment(header, payload, ByteBuffer(static_cast<size_t>(
                                                        std::min<uint64_t>(header.size_content, FRAGMENT_SIZE_THRESHOLD))));
  if (!plain) return std::unexpected(error_set::convert_into<StorageError>(std::move(plain.error())));
  if (plain->payload.size() != header.size_content) {
    return size_mismatch("Invalid content size for fragment hash after decompression");
  }
  return content_address(plain->payload);
}

StoreResult<void> check_fragment_payload(const Fragment& header, size_t payload_length) {
  // A payload of exactly the threshold passes.
  if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {}",
                                                       header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (payload_length != header.size_payload) {
    return std::unexpected(error_set::new_local_store_failure(fmt::format(
        "fragment payload length mismatch: buffer {} vs size_payload {}", payload_length, header.size_payload)));
  }
  return {};
}

}  // namespace vesk::storage
