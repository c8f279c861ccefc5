/*
 * Copies a byte range of a fragment tree into a caller's buffer by recursion. defragment_job reads
 * one node: a leaf is copied directly, while a list becomes one spawned job for each entry that
 * overlaps the range. Each child gets its own slice of the target, and the parent joins its
 * children before it returns. The target memory must therefore outlive the outermost call.
 */
#include "storage/defragment/defragmenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "storage/defragment/list_window.h"
#include "storage/defragment/task_batch.h"

namespace vesk::storage {
namespace {

// A reversed range counts as empty rather than wrapping to a huge length.
uint64_t range_length(const DefragmentJob& job) { return job.end > job.start ? job.end - job.start : 0; }

StorageResult<void> check_target(const DefragmentJob& job) {
  if (job.target.size() >= range_length(job)) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("unexpected size: target {} vs range {}", job.target.size(), range_length(job))));
}

StorageResult<void> copy_leaf_range(const DefragmentJob& job, const SharedBytes& content) {
  if (job.end > content.size()) {
    return std::unexpected(new_storage_internal_error(
        fmt::format("unexpected size: buffer {} vs range end {}", content.size(), job.end)));
  }
  VESK_TRY_VOID(check_target(job));
  // An empty range skips memcpy, whose pointers must be valid even for zero bytes.
  if (range_length(job) != 0) std::memcpy(job.target.data(), content.data() + job.start, range_length(job));
  return {};
}

// The list's entries once the list is known to be usable: not too deep, complete, and cutting its
// content into consecutive chunks.
StorageResult<ListEntries> usable_list(const DefragmentJob& job, const Fragment& header, const SharedBytes& payload) {
  // Only lists are held to the limit; a leaf one level below the deepest allowed list is still
  // copied.
  if (job.depth > kMaxDefragmentDepth) {
    return std::unexpected(new_storage_internal_error("defragment recursion depth exceeded"));
  }
  VESK_TRY(entries, list_entries(header, payload));
  if (entries.empty()) {
    return std::unexpected(new_storage_internal_error(
        fmt::format("Defragmenting malformed fragment list, size {} is too small", payload.size())));
  }
  VESK_TRY_VOID(check_list_window(entries, entries.at(0).offset_content, header.size_content));
  // subspan in child_job does not check its bounds, so the target must be known to cover the range
  // before children are made.
  VESK_TRY_VOID(check_target(job));
  return entries;
}

// The child job of entry `i` for the absolute range [from, to), or none when they do not overlap.
std::optional<DefragmentJob> child_job(const DefragmentJob& job, const ListEntries& entries, size_t i,
                                       uint64_t list_end, uint64_t from, uint64_t to) {
  // Clips the chunk to the range, then expresses the overlap twice: relative to the chunk for the
  // child's range, and relative to `from` for its place in the target. With a range of [1100,
  // 1500), a chunk [1000, 1200) gives child range [100, 200) at target offset 0, and a chunk
  // [1200, 1400) gives [0, 200) at target offset 100.
  const uint64_t offset = entries.at(i).offset_content;
  const uint64_t chunk_end = entries.chunk_end(i, list_end);
  const uint64_t first = std::max(offset, from);
  const uint64_t last = std::min(chunk_end, to);
  if (first >= last) return std::nullopt;
  return DefragmentJob{job.source,
                       AddressWithId{entries.at(i).address, job.address.id},
                       first - offset,
                       last - offset,
                       job.target.subspan(first - from, last - first),
                       job.depth + 1};
}

Task<StorageResult<void>> defragment_list(DefragmentJob job, Fragment header, SharedBytes payload) {
  VESK_CO_TRY(entries, usable_list(job, header, payload));
  // Entry offsets are absolute while the job's range counts from this list's first byte, so the
  // first entry's offset converts between them. A list starting at 1000 turns the range [100, 500)
  // into [1100, 1500).
  const uint64_t origin = entries.at(0).offset_content;
  uint64_t from = 0;
  uint64_t to = 0;
  if (__builtin_add_overflow(origin, job.start, &from) || __builtin_add_overflow(from, range_length(job), &to)) {
    co_return std::unexpected(new_storage_internal_error("fragment offset overflow"));
  }
  const uint64_t list_end = origin + header.size_content;
  std::vector<ReassemblyTask> running;
  std::optional<TracedStorageError> failure;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto child = child_job(job, entries, i, list_end, from, to)) {
      running.push_back(base::spawn(defragment_job(std::move(*child))));
    }
  }
  co_await join_finished(running, failure, true);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

}  // namespace

Task<StorageResult<void>> defragment_job(DefragmentJob job) {
  const DefragmentSource& source = job.source;
  VESK_CO_TRY(node, co_await read_fragment_healing(source.options, source.store, source.partition, job.address,
                                                   source.remote));
  if (!node.header.is_list()) co_return copy_leaf_range(job, node.payload);
  // `source` refers into `job`, so it must not be used once the job has been moved from.
  co_return co_await defragment_list(std::move(job), node.header, std::move(node.payload));
}

}  // namespace vesk::storage
