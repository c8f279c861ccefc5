/*
 * Reads a fragment and returns its content, or a range of it, as one buffer. read_range_to_buffer
 * cuts the range to the content, serves a leaf directly, and for a list allocates the output and
 * calls defragment_list_range. That function spawns a defragment_chunk task for each chunk the
 * range touches, and a chunk that is itself a list calls it again one level deeper. Each task gets
 * its own slice of the output, so the tasks write without a lock.
 */
#include "storage/defragment/read_range_to_buffer.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "base/runtime/spawn.h"
#include "error_set/messages/context.h"
#include "storage/defragment/task_batch.h"
#include "storage/defragment/list_window.h"

namespace vesk::storage {
namespace {

// One chunk of a list and the part of it the output wants.
struct ChunkRange {
  Address address;
  uint64_t offset = 0;  // the chunk's own content offset in its list
  uint64_t span = 0;    // the chunk's content size as the list gives it
  uint64_t start = 0;   // wanted bytes, measured from the chunk's start
  uint64_t end = 0;
};

Task<StorageResult<void>> defragment_chunk(DefragmentSource source, ChunkRange chunk, OutputSpan piece,
                                           uint64_t depth) {
  VESK_CO_TRY(read, co_await read_tree_child(source, chunk.address));
  if (read.header.is_list()) {
    if (auto sized = check_child_size(read.header, chunk.span); !sized) co_return sized;
    // chunk.start and chunk.end count from the chunk's start, as the nested list expects, while
    // chunk.offset is passed as the offset its first entry must have.
    co_return co_await defragment_list_range(source, read.header, std::move(read.payload), piece, chunk.start,
                                             chunk.end, chunk.offset, depth);
  }
  // The wanted range was cut from the span, so a shorter payload would be read past its end by the
  // copy below.
  if (read.payload.size() != chunk.span) {
    co_return std::unexpected(new_storage_internal_error(fmt::format(
        "fragment content size {} does not match its list chunk of {} bytes", read.payload.size(), chunk.span)));
  }
  std::memcpy(piece.data(), read.payload.data() + chunk.start, chunk.end - chunk.start);
  co_return StorageResult<void>{};
}

StorageResult<void> check_list_depth(uint64_t depth) {
  // Depth 16 is read and 17 refused, which bounds the recursion on deeply nested lists.
  if (depth <= kMaxBufferListDepth) return {};
  return std::unexpected(new_storage_internal_error("defragment recursion depth exceeded"));
}

StorageResult<void> check_list_payload(const ListEntries& entries, const SharedBytes& payload) {
  if (!entries.empty()) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("Defragmenting malformed fragment list, size {} is too small", payload.size())));
}

}  // namespace

Task<StorageResult<void>> defragment_list_range(DefragmentSource source, Fragment header, SharedBytes payload,
                                                OutputSpan output, uint64_t start, uint64_t end,
                                                std::optional<uint64_t> expected_origin, uint64_t depth) {
  if (auto allowed = check_list_depth(depth); !allowed) co_return allowed;
  VESK_CO_TRY(entries, list_entries(header, payload));
  // An empty list has no first entry for at(0) to give.
  if (auto usable = check_list_payload(entries, payload); !usable) co_return usable;
  const uint64_t origin = entries.at(0).offset_content;
  // The root is given no expected origin, so its own first offset stands in for it.
  if (auto covered = check_list_window(entries, expected_origin.value_or(origin), header.size_content); !covered) {
    co_return covered;
  }
  uint64_t from = 0;
  if (__builtin_add_overflow(origin, start, &from)) {
    co_return std::unexpected(new_storage_internal_error("fragment offset overflow"));
  }
  // Cutting to output.size() keeps each subspan inside the output; an end at or before start gives
  // 0 and starts no task.
  const uint64_t length = std::min<uint64_t>(end > start ? end - start : 0, output.size());
  const uint64_t to = from + length;
  std::vector<ReassemblyTask> running;
  std::optional<TracedStorageError> failure;
  const uint64_t list_end = origin + header.size_content;
  for (size_t i = 0; i < entries.size() && length > 0 && !failure; ++i) {
    const uint64_t offset = entries.at(i).offset_content;
    const uint64_t chunk_end = entries.chunk_end(i, list_end);
    if (chunk_end <= from) continue;
    // Stopping here relies on the entries being in ascending offset order.
    if (offset >= to) break;
    // For an origin of 1000, a range of 300 to 500 and chunks 1000-1400 and 1400-1800, from is
    // 1300 and to is 1500: the first chunk gives its bytes 300-400 to output 0-100, the second its
    // bytes 0-100 to output 100-200.
    const uint64_t piece_start = std::max(offset, from);
    const uint64_t piece_end = std::min(chunk_end, to);
    ChunkRange chunk{entries.at(i).address, offset, chunk_end - offset, piece_start - offset, piece_end - offset};
    OutputSpan piece = output.subspan(piece_start - from, piece_end - piece_start);
    running.push_back(base::spawn(defragment_chunk(source, chunk, piece, depth + 1)));
    co_await join_finished(running, failure, false);
  }
  co_await join_finished(running, failure, true);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

StorageResult<ByteBuffer> reclaim_reassembled(std::shared_ptr<ByteBuffer> buffer) {
  if (buffer.use_count() != 1) {
    return std::unexpected(
        new_storage_internal_error(error_set::msg::storage_read::kFailedToReclaimBufferAfterDefragmenting));
  }
  return std::move(*buffer);
}

Task<StorageResult<BufferRead>> read_range_to_buffer(StoreOptions options, StoreHandle store, PartitionId partition,
                                                     AddressWithId address,
                                                     std::optional<std::pair<uint64_t, uint64_t>> range,
                                                     RemoteSource remote) {
  VESK_CO_TRY(top, co_await read_fragment_healing(options, store, partition, address, remote));
  const uint64_t size = top.header.size_content;
  // The limit applies to the whole content, even when only a short range is asked for.
  if (options.max_size && size > *options.max_size) {
    co_return std::unexpected(new_storage_oversized(
        fmt::format("fragment size_content {} exceeds caller-supplied max {}", size, *options.max_size)));
  }
  // With a size of 100, 80 to 200 becomes 80 to 100, and 150 to 200 becomes 100 to 100, which is
  // returned empty below.
  const uint64_t start = range ? std::min(range->first, size) : 0;
  const uint64_t end = range ? std::min(range->second, size) : size;
  if (end <= start) co_return BufferRead{top.header, SharedBytes()};
  if (!top.header.is_list()) {
    // end was cut to the header's size, so the slice still has to be checked against the payload's
    // real length.
    if (top.payload.size() < end) {
      co_return std::unexpected(new_storage_internal_error(
          fmt::format("unexpected size: buffer {} vs range end {}", top.payload.size(), end)));
    }
    co_return BufferRead{top.header, top.payload.slice(start, end - start)};
  }
  if (auto sized = check_buffer_claim(top.header, top.payload, end - start); !sized) {
    co_return std::unexpected(std::move(sized.error()));
  }
  auto output = std::make_shared<ByteBuffer>(ByteBuffer::zeroed(end - start));
  // A chunk names only an Address, so the root's id goes along in the source.
  DefragmentSource source{options, store, partition, address.id, remote};
  if (auto filled = co_await defragment_list_range(source, top.header, top.payload, OutputSpan(output, output->span()),
                                                   start, end, std::nullopt, 0);
      !filled) {
    co_return std::unexpected(std::move(filled.error()));
  }
  // Moving output leaves a single handle; a copy kept here would raise the count to 2 and make
  // reclaim_reassembled refuse.
  VESK_CO_TRY(reclaimed, reclaim_reassembled(std::move(output)));
  co_return BufferRead{top.header, SharedBytes::freeze(std::move(reclaimed))};
}

}  // namespace vesk::storage
