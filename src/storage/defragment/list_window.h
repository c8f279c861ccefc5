// The entries of one list fragment and the checks every reassembly path applies to them: a list is
// accepted only when its entries cut its content window into consecutive, non-empty chunks, and a
// child is accepted only when its own size is exactly the chunk its parent gives it, so that
// reassembled content never has gaps or overlaps. Pure functions over immutable values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/fragment/fragment.h"
#include "storage/fragment/fragment_list.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"

namespace vesk::storage {

// The number of list levels a fragment tree may have, the root list included.
inline constexpr uint64_t kMaxFragmentListLevels = 10;

class ListEntries {
 public:
  ListEntries() = default;
  explicit ListEntries(SharedBytes payload) : payload_(std::move(payload)) {}

  size_t size() const { return fragment_list_length(payload_.span()); }
  bool empty() const { return size() == 0; }
  FragmentReference at(size_t index) const { return fragment_list_entry(payload_.span(), index); }
  // Where chunk `index` ends: the next entry's offset, or the window end for the last entry.
  uint64_t chunk_end(size_t index, uint64_t window_end) const {
    return index + 1 < size() ? at(index + 1).offset_content : window_end;
  }

 private:
  SharedBytes payload_;
};

// The entries of a list fragment; fails with "insufficient buffer" when the payload is shorter than
// its header says. Trailing bytes that do not make a whole entry are ignored.
StorageResult<ListEntries> list_entries(const Fragment& header, const SharedBytes& payload);

// The window end origin + total, or an error when it overflows.
StorageResult<uint64_t> window_end(uint64_t origin, uint64_t total);

// Checks that `entries` start at `origin` and cut [origin, origin + total) into consecutive,
// non-empty chunks; an empty list is accepted only for an empty window.
StorageResult<void> check_list_window(const ListEntries& entries, uint64_t origin, uint64_t total);

// Checks that a child read for a chunk of `span` bytes has exactly that content size.
StorageResult<void> check_child_size(const Fragment& child, uint64_t span);

// Checks a list's claimed content size before a buffer of `wanted` bytes is allocated for it:
// its entries must cut that size into chunks (else the list is corrupt), and the buffer must be
// one the machine could hold (else `Oversized`, "content of {} bytes is too large for a buffer read").
StorageResult<void> check_buffer_claim(const Fragment& list, const SharedBytes& payload, uint64_t wanted);

// Fails when a list at `level` (1 for the root list) lies deeper than a tree may reach.
StorageResult<void> check_list_level(uint64_t level);

}  // namespace vesk::storage
