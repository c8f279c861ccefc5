/*
 * Decides whether a list's entries and sizes can be believed before other code descends, emits or
 * allocates by them. The checks work on absolute content offsets and report a failure as a storage
 * error instead of correcting it. check_list_window is the central one: it builds on window_end,
 * and check_buffer_claim builds on it in turn.
 */
#include "storage/defragment/list_window.h"

#include <fmt/format.h>

#include "base/allocator/memory_bound.h"

namespace vesk::storage {

StorageResult<ListEntries> list_entries(const Fragment& header, const SharedBytes& payload) {
  if (payload.size() < header.size_payload) return std::unexpected(new_storage_internal_error("insufficient buffer"));
  return ListEntries(payload);
}

// An origin of 2^64 − 10 with a total of 20 would wrap to 10, and every later comparison against
// the end would be meaningless.
StorageResult<uint64_t> window_end(uint64_t origin, uint64_t total) {
  uint64_t end = 0;
  if (__builtin_add_overflow(origin, total, &end)) {
    return std::unexpected(new_storage_internal_error("fragment list base_offset + total_content_size overflows u64"));
  }
  return end;
}

StorageResult<void> check_list_window(const ListEntries& entries, uint64_t origin, uint64_t total) {
  VESK_TRY(end, window_end(origin, total));
  if (entries.empty()) {
    if (total == 0) return {};
    return std::unexpected(
        new_storage_internal_error(fmt::format("fragment list holds no entry for {} bytes of content", total)));
  }
  if (entries.at(0).offset_content != origin) {
    return std::unexpected(new_storage_internal_error(fmt::format(
        "fragment list starts at offset {} inside a content window starting at {}", entries.at(0).offset_content,
        origin)));
  }
  // A chunk ends where the next begins, so gaps cannot occur and only the order needs testing.
  // Offsets 0, 100, 300 in a window ending at 200 pass for the first two entries and fail at the
  // last, whose end of 200 lies before 300.
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t offset = entries.at(i).offset_content;
    uint64_t chunk_end = entries.chunk_end(i, end);
    if (chunk_end < offset) {
      return std::unexpected(new_storage_internal_error(
          "fragment list offset_content is not strictly increasing inside content window"));
    }
    if (chunk_end == offset) return std::unexpected(new_storage_internal_error("fragment list chunk has zero size"));
  }
  return {};
}

StorageResult<void> check_child_size(const Fragment& child, uint64_t span) {
  if (child.size_content == span) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("fragment content size {} does not match its list chunk of {} bytes", child.size_content, span)));
}

StorageResult<void> check_buffer_claim(const Fragment& list, const SharedBytes& payload, uint64_t wanted) {
  VESK_TRY(entries, list_entries(list, payload));
  // Stricter than check_list_window, which accepts an empty list for zero bytes; the first entry
  // is also needed below as the origin.
  if (entries.empty()) {
    return std::unexpected(new_storage_internal_error(
        fmt::format("Defragmenting malformed fragment list, size {} is too small", payload.size())));
  }
  VESK_TRY_VOID(check_list_window(entries, entries.at(0).offset_content, list.size_content));
  // Comes last, so a list whose entries contradict its size is reported as corrupt and not as
  // oversized.
  if (base::can_hold_in_memory(wanted)) return {};
  return std::unexpected(
      new_storage_oversized(fmt::format("content of {} bytes is too large for a buffer read", wanted)));
}

StorageResult<void> check_list_level(uint64_t level) {
  if (level <= kMaxFragmentListLevels) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("fragment tree recursion depth exceeded {}", kMaxFragmentListLevels)));
}

}  // namespace vesk::storage
