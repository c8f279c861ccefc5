/*
 * Converts a header to and from its 16 bytes, with fields at offsets 0, 4 and 8 that both
 * functions must share.
 */
#include "storage/fragment/fragment.h"

#include "storage/fragment/little_endian.h"

namespace vesk::storage {

std::array<uint8_t, kFragmentHeaderBytes> encode_fragment_header(const Fragment& header) {
  std::array<uint8_t, kFragmentHeaderBytes> bytes{};
  // Flags 0x10002 are stored as 02 00 01 00.
  store_le32(bytes.data(), header.flags);
  store_le32(bytes.data() + 4, header.size_payload);
  store_le64(bytes.data() + 8, header.size_content);
  return bytes;
}

Fragment decode_fragment_header(std::span<const uint8_t, kFragmentHeaderBytes> bytes) {
  return Fragment{load_le32(bytes.data()), load_le32(bytes.data() + 4), load_le64(bytes.data() + 8)};
}

}  // namespace vesk::storage
