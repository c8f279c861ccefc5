/*
 * Checks and sends entry by entry, so leaves ahead of a bad entry have already gone out when the
 * error is returned, and the shared target keeps the byte count and closed flag across calls.
 */
#include "storage/defragment/leaf_emission.h"

#include <fmt/format.h>

namespace vesk::storage {

Task<StorageResult<void>> emit_leaf_chunks(const ListEntries& entries, uint64_t base_offset,
                                           uint64_t total_content_size, LeafTarget& target) {
  VESK_CO_TRY(end, window_end(base_offset, total_content_size));
  if (target.closed) co_return StorageResult<void>{};
  for (size_t i = 0; i < entries.size(); ++i) {
    FragmentReference entry = entries.at(i);
    uint64_t chunk_end = entries.chunk_end(i, end);
    // Must precede the subtraction, which is unsigned: an end of 100 and an offset of 150 would
    // wrap to a huge size.
    if (chunk_end < entry.offset_content) {
      co_return std::unexpected(new_storage_internal_error(
          "fragment list offset_content is not strictly increasing inside content window"));
    }
    uint64_t size = chunk_end - entry.offset_content;
    if (size > FRAGMENT_SIZE_THRESHOLD) {
      co_return std::unexpected(new_storage_internal_error(fmt::format(
          "fragment list chunk size {} exceeds FRAGMENT_SIZE_THRESHOLD {}", size, FRAGMENT_SIZE_THRESHOLD)));
    }
    if (size == 0) co_return std::unexpected(new_storage_internal_error("fragment list chunk has zero size"));
    // With a root origin of 4096, an entry at 5000 becomes a leaf at offset 904.
    LeafChunk chunk{AddressWithId{entry.address, target.id}, entry.offset_content - target.origin, size};
    auto sent = co_await target.sender->send(chunk);
    if (!sent) {
      target.closed = true;
      co_return StorageResult<void>{};
    }
    target.emitted += size;
  }
  co_return StorageResult<void>{};
}

}  // namespace vesk::storage
