/*
 * Recurses depth first through a tree of fragment lists, reading children one at a time and
 * awaiting the sink before moving on, so pieces arrive in content order. Each list is checked
 * against the content range its parent gave it, while the requested window passes down unchanged.
 * The first failure, from a check, a read or the sink, ends the whole walk; pieces already
 * delivered stay delivered.
 */
#include "storage/read/list_walk.h"

#include <fmt/format.h>

#include "storage/fragment/fragment_list.h"

namespace vesk::storage {
namespace {

Task<StorageResult<void>> walk_level(const ListWalk& walk, const SharedBytes& list, uint64_t list_start,
                                     uint64_t list_end, uint64_t start, uint64_t end, const LeafSink& sink, int depth) {
  if (depth >= kMaxListDepth) co_return std::unexpected(new_storage_internal_error("fragment tree is too deep"));
  const size_t count = fragment_list_length(list);
  if (count == 0 || list.size() % kFragmentReferenceBytes != 0) {
    co_return std::unexpected(new_storage_internal_error(fmt::format("invalid fragment list size {}", list.size())));
  }
  // An entry stores only its start; its end is the next entry's start, or `list_end` for the last.
  // In a list covering 100..400 with offsets 100 and 250, the entries cover 100..250 and 250..400.
  for (size_t i = 0; i < count; ++i) {
    FragmentReference entry = fragment_list_entry(list, i);
    uint64_t entry_end = i + 1 < count ? fragment_list_entry(list, i + 1).offset_content : list_end;
    if (entry.offset_content < list_start || entry_end <= entry.offset_content || entry_end > list_end) {
      co_return std::unexpected(new_storage_internal_error(
          fmt::format("fragment list entry {} covers {}..{} outside {}..{}", i, entry.offset_content, entry_end,
                      list_start, list_end)));
    }
    // Skipped entries cost no read, but their offsets have been checked above.
    if (entry_end <= start || entry.offset_content >= end) continue;
    AddressWithId address{entry.address, walk.id};
    auto child = co_await read_fragment_healing(walk.options, walk.store, walk.partition, address, walk.remote);
    if (!child) co_return std::unexpected(std::move(child.error()));
    if (child->header.is_list()) {
      if (child->header.size_content != entry_end - entry.offset_content) {
        co_return std::unexpected(new_storage_internal_error(fmt::format(
            "fragment list size_content {} does not match its range {}", child->header.size_content,
            entry_end - entry.offset_content)));
      }
      // `child` stays in this frame until the nested walk ends, keeping the payload passed by
      // reference alive.
      auto walked = co_await walk_level(walk, child->payload, entry.offset_content, entry_end, start, end, sink, depth + 1);
      if (!walked) co_return walked;
      continue;
    }
    if (child->payload.size() != entry_end - entry.offset_content) {
      co_return std::unexpected(new_storage_internal_error(fmt::format(
          "unexpected size: leaf {} vs range {}", child->payload.size(), entry_end - entry.offset_content)));
    }
    // For a leaf at 250..400 and a window of 300..350, this slices 50 bytes from leaf position 50.
    uint64_t from = std::max(start, entry.offset_content);
    uint64_t to = std::min(end, entry_end);
    LeafPiece piece{from, child->payload.slice(from - entry.offset_content, to - from)};
    auto taken = co_await sink(std::move(piece));
    if (!taken) co_return taken;
  }
  co_return StorageResult<void>{};
}

}  // namespace

// `walk` and `sink` are held by reference and must outlive the task.
Task<StorageResult<void>> walk_list_range(const ListWalk& walk, Fragment header, SharedBytes list, uint64_t start,
                                          uint64_t end, const LeafSink& sink) {
  // Offsets need not begin at 0, so the root's range starts at its first entry.
  uint64_t first = list.size() >= kFragmentReferenceBytes ? fragment_list_entry(list, 0).offset_content : 0;
  co_return co_await walk_level(walk, list, first, first + header.size_content, start, end, sink, 1);
}

}  // namespace vesk::storage
