// A file-metadata block: beside node block b, 512 records of 128 bytes that hold each node's
// metadata address and history links, behind a 32-byte header. Shared between tasks; the buffer is
// guarded by a blocking reader-writer lock taken only inside `with_read` and `with_write`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

#include "base/types/typed_bytes.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

inline constexpr size_t kFileMetadataBlockSize = 65568;
inline constexpr size_t kNarrowFileMetadataBlockSize = 65440;
inline constexpr size_t kFileMetadataRecordSize = 128;
inline constexpr uint32_t kFileMetadataKeptOnLoad = 0x1000E;

// One record, decoded; index 0 is the first-parent line, index 1 the merge line.
struct NodeFileMetadata {
  base::Address metadata;
  base::Id16 repository;
  base::Address revision[2];
  uint32_t node[2] = {0, 0};
  uint16_t action[2] = {0, 0};
  uint16_t flags[2] = {0, 0};
  friend bool operator==(const NodeFileMetadata&, const NodeFileMetadata&) = default;
};

NodeFileMetadata decode_file_metadata(const uint8_t* bytes);
void encode_file_metadata(const NodeFileMetadata& record, uint8_t* bytes);

// The 65,568-byte form of a 65,440-byte block of 511 records: header bytes 0..7 and the records
// kept, header bytes 8..31 and record 511 zero.
ByteBuffer widen_file_metadata_block(std::span<const uint8_t> narrow);

class FileMetadataBlock {
 public:
  explicit FileMetadataBlock(ByteBuffer buffer) : buffer_(std::move(buffer)) {}
  // A zeroed block.
  FileMetadataBlock();

  template <class F>
  decltype(auto) with_read(F&& step) const {
    std::shared_lock guard(mutex_);
    return step(std::span<const uint8_t>(buffer_));
  }
  template <class F>
  decltype(auto) with_write(F&& step) {
    std::unique_lock guard(mutex_);
    return step(std::span<uint8_t>(buffer_));
  }

  NodeFileMetadata read_record(uint32_t slot) const;

 private:
  mutable std::shared_mutex mutex_;
  ByteBuffer buffer_;
};

using FileMetadataBlockRef = std::shared_ptr<FileMetadataBlock>;

inline size_t file_metadata_record_offset(uint32_t slot) {
  return 32 + kFileMetadataRecordSize * size_t(slot & 0x1FF);
}

}  // namespace vesk::revision
