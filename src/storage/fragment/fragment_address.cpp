#include "storage/fragment/fragment_address.h"

#include <fmt/format.h>

#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"

namespace vesk::storage {
namespace {

std::unexpected<error_set::Traced<CodecError>> hash_failure(const char* message,
                                                            std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::internal_from_text<CodecError>(message, loc));
}

}  // namespace

CodecResult<Address> fragment_content_address(const Fragment& header, std::span<const uint8_t> payload) {
  if (payload.size() != header.size_payload) return hash_failure("Invalid payload size for fragment hash");
  if ((header.flags & 0xFF) < 2) return content_address(payload);
  auto plain = decompress_fragment(header, payload, ByteBuffer(static_cast<size_t>(
                                                        std::min<uint64_t>(header.size_content, FRAGMENT_SIZE_THRESHOLD))));
  if (!plain) return std::unexpected(std::move(plain.error()));
  if (plain->payload.size() != header.size_content) {
    return hash_failure("Invalid content size for fragment hash after decompression");
  }
  return content_address(plain->payload);
}

StoreResult<void> check_fragment_payload(const Fragment& header, size_t payload_length) {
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
