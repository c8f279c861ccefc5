/*
 * Converts file-metadata records between their byte layout and `NodeFileMetadata`, widens the
 * narrow block form, and reads single records under the block's lock.
 */
#include "revision/state/file_metadata_block.h"

#include <cstring>

#include "base/growvec/zeroed_bytes.h"
#include "revision/node/le_bytes.h"

namespace vesk::revision {

// The pairs are grouped by field, not by line: node ids at 112 and 116, actions at 120 and 122,
// flags at 124 and 126, which fills the 128 bytes. `encode_file_metadata` must keep the same
// offsets.
NodeFileMetadata decode_file_metadata(const uint8_t* p) {
  NodeFileMetadata r;
  std::memcpy(r.metadata.bytes.data(), p, 32);
  std::memcpy(r.repository.bytes.data(), p + 32, 16);
  std::memcpy(r.revision[0].bytes.data(), p + 48, 32);
  std::memcpy(r.revision[1].bytes.data(), p + 80, 32);
  for (int i = 0; i < 2; ++i) {
    r.node[i] = load_u32(p + 112 + 4 * i);
    r.action[i] = load_u16(p + 120 + 2 * i);
    r.flags[i] = load_u16(p + 124 + 2 * i);
  }
  return r;
}

void encode_file_metadata(const NodeFileMetadata& r, uint8_t* p) {
  std::memcpy(p, r.metadata.bytes.data(), 32);
  std::memcpy(p + 32, r.repository.bytes.data(), 16);
  std::memcpy(p + 48, r.revision[0].bytes.data(), 32);
  std::memcpy(p + 80, r.revision[1].bytes.data(), 32);
  for (int i = 0; i < 2; ++i) {
    store_u32(p + 112 + 4 * i, r.node[i]);
    store_u16(p + 120 + 2 * i, r.action[i]);
    store_u16(p + 124 + 2 * i, r.flags[i]);
  }
}

ByteBuffer widen_file_metadata_block(std::span<const uint8_t> narrow) {
  ByteBuffer wide = base::zeroed_bytes(kFileMetadataBlockSize);
  std::memcpy(wide.data(), narrow.data(), 8);
  // Copies 65,408 bytes, which is 511 records of 128; they start at byte 32 in both forms, so slot
  // numbers do not change.
  std::memcpy(wide.data() + 32, narrow.data() + 32, kNarrowFileMetadataBlockSize - 32);
  return wide;
}

FileMetadataBlock::FileMetadataBlock() : buffer_(base::zeroed_bytes(kFileMetadataBlockSize)) {}

// Returns a decoded copy, so the caller holds no lock and does not see later writes.
NodeFileMetadata FileMetadataBlock::read_record(uint32_t slot) const {
  return with_read([&](std::span<const uint8_t> b) {
    return decode_file_metadata(b.data() + file_metadata_record_offset(slot));
  });
}

}  // namespace vesk::revision
