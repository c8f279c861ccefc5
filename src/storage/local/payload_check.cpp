/*
 * Recomputes the content address of a stored payload from its bytes and its fragment header. An
 * uncoded payload is hashed as it stands; a coded one is first decoded in memory, and its length
 * must match the header before it is hashed. Failures come back as error values, and the resulting
 * address is returned without being compared with an expected one.
 */
#include "storage/local/payload_check.h"

#include <blake3.h>
#include <fmt/format.h>
#include <lz4.h>
#include <zstd.h>

#include <vector>

#include "storage/compress/lz4_library.h"

namespace vesk::storage {
namespace {

constexpr uint32_t kLz4 = 0x2;
constexpr uint32_t kGavrel = 0x4;
constexpr uint32_t kZstd = 0x8;
// Every bit of the low byte but the lowest: flags 0x1 leave the payload hashed as stored, while
// 0x10 matches no decoder and fails as not supported.
constexpr uint32_t kCodecBits = 0xFE;

}  // namespace

StoreResult<std::vector<uint8_t>> decode_payload(const Fragment& header, std::span<const uint8_t> payload) {
  // Checked before the allocation, since the header alone sets the buffer's length.
  if (header.size_content > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(store_error(fmt::format("fragment content size {} exceeds {}", header.size_content,
                                                   FRAGMENT_SIZE_THRESHOLD)));
  }
  std::vector<uint8_t> content(header.size_content);
  size_t produced = 0;
  if (header.flags & kLz4) {
    if (auto loaded = load_lz4_library(); !loaded) return std::unexpected(store_error(loaded.error()));
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data()), reinterpret_cast<char*>(content.data()),
                                static_cast<int>(payload.size()), static_cast<int>(content.size()));
    if (n < 0) return std::unexpected(store_error("LZ4 payload does not decode"));
    produced = static_cast<size_t>(n);
  } else if (header.flags & kGavrel) {
    return std::unexpected(not_supported_error("decoding a payload of this codec"));
  } else if (header.flags & kZstd) {
    size_t n = ZSTD_decompress(content.data(), content.size(), payload.data(), payload.size());
    if (ZSTD_isError(n)) return std::unexpected(store_error(fmt::format("zstd payload does not decode: {}", ZSTD_getErrorName(n))));
    produced = n;
  } else {
    return std::unexpected(not_supported_error("decoding a payload of this codec"));
  }
  // Drops the zeros beyond the decoded bytes, so that `payload_address` can notice a short result:
  // with `size_content` 100 and 60 bytes produced, the size becomes 60 and its comparison fails.
  content.resize(produced);
  return content;
}

Address hash_content(std::span<const uint8_t> content) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, content.data(), content.size());
  Address out;
  blake3_hasher_finalize(&hasher, out.bytes.data(), out.bytes.size());
  return out;
}

StoreResult<Address> payload_address(const Fragment& header, std::span<const uint8_t> payload) {
  if ((header.flags & kCodecBits) == 0) return hash_content(payload);
  VESK_TRY(content, decode_payload(header, payload));
  if (content.size() != header.size_content) {
    return std::unexpected(store_error(
        fmt::format("payload decodes to {} bytes, expected {}", content.size(), header.size_content)));
  }
  return hash_content(content);
}

}  // namespace vesk::storage
