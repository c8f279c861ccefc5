// The node blocks a state keeps alive after their last user lets go, so that a walk coming back to
// a block soon finds it in memory instead of reading it again: the most recently loaded ones, up to
// a fixed number, the oldest replaced first. Blocks that are changed or in use are held elsewhere
// (the dirty list, their users) and stay in memory whatever this keeps. Guarded by the state's body
// lock.
#pragma once

#include <cstddef>
#include <vector>

#include "revision/node/node_block.h"

namespace vesk::revision {

// The blocks a state keeps for a walk: 32 MiB of block buffers, whatever the size of the tree, so
// that a status or commit of a very large tree does not hold every block it has read.
inline constexpr size_t kRecentNodeBlocks = (size_t(32) << 20) / kNodeBlockSize;

class RecentNodeBlocks {
 public:
  explicit RecentNodeBlocks(size_t capacity = kRecentNodeBlocks) : capacity_(capacity) {}

  // Keeps `block`, dropping the oldest one kept when all places are taken.
  void keep(NodeBlockRef block);
  // Drops `block` if it is kept, so that it leaves memory once its users let go.
  void forget(const NodeBlock* block);
  size_t capacity() const { return capacity_; }

 private:
  size_t capacity_;
  std::vector<NodeBlockRef> ring_;
  size_t next_ = 0;
};

}  // namespace vesk::revision
