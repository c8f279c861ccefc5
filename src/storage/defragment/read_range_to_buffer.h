// Reading stored content, or a byte range of it, into one buffer: a leaf is served as a view of
// its payload; a fragment list is reassembled in memory, one task per chunk writing its own
// disjoint part of the output. Every list on the way must cover its content exactly. Safe from
// any number of tasks at once.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "storage/defragment/defragment_source.h"
#include "storage/defragment/output_span.h"

namespace vesk::storage {

// The deepest list a reassembly into one buffer reads, the root list lying at depth 0.
inline constexpr uint64_t kMaxBufferListDepth = 16;

struct BufferRead {
  Fragment header;
  SharedBytes content;
};

// The content of `address` within `range` (cut to the content; the whole content when absent).
Task<StorageResult<BufferRead>> read_range_to_buffer(StoreOptions options, StoreHandle store, PartitionId partition,
                                                     AddressWithId address,
                                                     std::optional<std::pair<uint64_t, uint64_t>> range,
                                                     RemoteSource remote);

// Fills `output` with the list's content from `start` to `end`, measured from the list's first
// entry. `expected_origin`, when set, is the offset the list's first entry must have. `depth` is 0
// for the root list; a list deeper than `kMaxBufferListDepth` fails with "defragment recursion depth
// exceeded". Returns only once every chunk task it started has finished; each task holds
// `output`'s owner.
Task<StorageResult<void>> defragment_list_range(DefragmentSource source, Fragment header, SharedBytes payload,
                                                OutputSpan output, uint64_t start, uint64_t end,
                                                std::optional<uint64_t> expected_origin, uint64_t depth);

// Takes back whole the buffer that a reassembly filled through its own handle `buffer`: once
// `defragment_list_range` has returned, no chunk task holds a piece of it, and a piece still held
// could yet be written into, so the buffer is then refused rather than read.
StorageResult<ByteBuffer> reclaim_reassembled(std::shared_ptr<ByteBuffer> buffer);

}  // namespace vesk::storage
