// The fragment list of content larger than one chunking segment, with every chunk addressed and
// nothing stored. Segments are read (when the content is not in memory) and chained on the compute
// pool a bounded number at a time, each chain's chunks addressed in the same job while their bytes
// are still in the cache. The chains are resolved in content order as they complete; the few chunks
// cut outside a chain (and all chunks of a segment whose cuts were listed) are addressed by jobs of
// their own. Memory stays within a bounded number of segment buffers whatever the content's size.
// The cuts are exactly those of the sequential chunker. Safe from any task.
#pragma once

#include <expected>
#include <functional>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// Content that is read rather than held in memory.
struct ContentReader {
  uint64_t length = 0;
  // Reads `into.size()` bytes from `offset` on into `into`, which stays alive until the read has
  // completed.
  std::function<Task<std::error_code>(uint64_t offset, std::span<uint8_t> into)> read;
  // Reads on the calling thread, without waiting for a disk, what is at hand of the range (in the
  // page cache): the count of bytes read into the start of `into`. May be empty.
  std::function<size_t(uint64_t offset, std::span<uint8_t> into)> read_at_hand;

  explicit operator bool() const { return static_cast<bool>(read); }
};

struct SegmentedContent {
  // All of the content when it is in memory; otherwise empty, and `reader` gives its ranges.
  SharedBytes bytes;
  ContentReader reader;

  uint64_t length() const { return reader ? reader.length : bytes.size(); }
};

enum class SegmentedHashFailure {
  kReadFailed,  // the reader failed; its error is the reader's to keep
  kJobLost,     // a compute job or a task ended abnormally
};

// The list's entries in content order.
Task<std::expected<ByteBuffer, SegmentedHashFailure>> hash_segmented_content(SegmentedContent content);

}  // namespace vesk::storage
