// Helpers shared by the bucketed stores: the lazily made slot of a bucket, the key order of a
// bucket's entries, and the release of a bucket's columns. The slot helper is safe from any thread;
// the others touch only what they are given.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace vesk::storage {

// The slot in `cell`, made on first use; concurrent first users agree on one slot.
template <class Slot>
Slot& lazy_slot(std::atomic<Slot*>& cell) {
  Slot* existing = cell.load(std::memory_order_acquire);
  if (existing) return *existing;
  auto fresh = std::make_unique<Slot>();
  if (cell.compare_exchange_strong(existing, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *existing;
}

// Indexes of `entries` in key order; equal keys keep their stored order.
template <class Entry, class Less>
std::vector<uint32_t> key_order(const std::vector<Entry>& entries, Less less) {
  std::vector<uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return less(entries[a], entries[b]); });
  return order;
}

// Gives the storage of every vector back (clearing a vector keeps its storage): a bucket whose items
// have moved elsewhere, or that is let go from memory, holds nothing.
template <class... Vectors>
void release_storage(Vectors&... vectors) {
  (Vectors().swap(vectors), ...);
}

}  // namespace vesk::storage
