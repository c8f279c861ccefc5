/*
 * A ring of strong references that grows to its capacity, after which each new block overwrites
 * the slot at `next_`.
 */
#include "revision/state/recent_node_blocks.h"

#include <utility>

namespace vesk::revision {

void RecentNodeBlocks::keep(NodeBlockRef block) {
  if (capacity_ == 0) return;
  if (ring_.size() < capacity_) {
    ring_.push_back(std::move(block));
    return;
  }
  ring_[next_] = std::move(block);
  next_ = (next_ + 1) % capacity_;
}

void RecentNodeBlocks::forget(const NodeBlock* block) {
  for (auto& kept : ring_) {
    // The slot is emptied, not erased, so the others keep their places and `next_` stays valid.
    if (kept.get() == block) kept.reset();
  }
}

}  // namespace vesk::revision
