/*
 * Moves the hash and size of node 0 into the reserved bytes of the tree record, the size as eight
 * little-endian bytes and the hash right behind it. The two readers decode the layout that
 * set_state_tree_root writes, so a change to either offset or the byte order concerns all three.
 */
#include "revision/commit/tree_root.h"

#include <cstring>
#include <mutex>

#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

constexpr size_t kTotalSizeOffset = 0;  // within the tree's first reserved range (byte 24)
constexpr size_t kRootHashOffset = 8;   // byte 32

}  // namespace

base::Address tree_root_hash(const StateTree& tree) {
  base::Address hash;
  std::memcpy(hash.bytes.data(), tree.reserved_a.data() + kRootHashOffset, hash.bytes.size());
  return hash;
}

uint64_t tree_total_size(const StateTree& tree) {
  uint64_t size = 0;
  // Goes from the highest byte down: bytes 0, 1 and then zeros give 256.
  for (int i = 7; i >= 0; --i) size = (size << 8) | tree.reserved_a[kTotalSizeOffset + size_t(i)];
  return size;
}

asio::awaitable<CommitResult<void>> set_state_tree_root(StateRef state, StateRepositoryRef states) {
  auto loaded = co_await get_node_block(state, *states, 0);
  VESK_CO_TRY(block, forward<error_set::CommitError>(std::move(loaded), kStateBlockFailed));
  base::Address hash;
  uint64_t size = 0;
  // Copies the values out and clears them in one change of the block. Node 0 must hold a fresh
  // hash and size at each call, because a cleared node would be read as zeros.
  change_node_block(*state, block, 0, [&](NodeBlockData& data) {
    Node root = data.node(0);
    hash = root.address.address;
    size = root.size;
    root.address.address = base::Address{};
    root.size = 0;
    data.set_node(0, root);
  });
  auto tree_loaded = co_await load_tree(state, *states);
  VESK_CO_TRY(tree, forward<error_set::CommitError>(std::move(tree_loaded), "Failed to update tree root hash"));
  if (tree_root_hash(tree) == hash) co_return CommitResult<void>{};
  {
    std::unique_lock guard(state->body_mutex);
    StateTree& held = *state->body.tree;
    std::memcpy(held.reserved_a.data() + kRootHashOffset, hash.bytes.data(), hash.bytes.size());
    for (size_t i = 0; i < 8; ++i) held.reserved_a[kTotalSizeOffset + i] = uint8_t(size >> (8 * i));
    held.flags |= kTreeChanged;
  }
  mark_state_header_dirty(*state);
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
