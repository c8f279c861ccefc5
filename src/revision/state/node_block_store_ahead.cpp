/*
 * Picks a listed block under the shared body lock, writes it with that lock released, then settles
 * the outcome under the exclusive body lock. The write works on copies, so tasks may change the
 * block meanwhile. Comparing the block with those copies decides whether it leaves the changed
 * list.
 */
#include "revision/state/node_block_store_ahead.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "revision/state/node_block_write.h"

namespace vesk::revision {
namespace {

bool regained_a_slot(const NodeBlock& block) {
  return block.with_read([](const NodeBlockData& d) { return (d.flags() & block_flags::WasFull) != 0; });
}

NodeBlockRef block_to_store_ahead(const State& s, uint64_t index) {
  std::shared_lock guard(s.body_mutex);
  if (!s.body.tree || s.body.needs_upgrade) return nullptr;
  for (const auto& [block, listed] : s.body.dirty_node_blocks) {
    if (listed == index) return regained_a_slot(*block) ? nullptr : block;
  }
  return nullptr;
}

// Marks the block unchanged when it still holds what was written; false when it changed meanwhile.
bool settle_if_unchanged(NodeBlock& block, const WrittenNodeBlock& written) {
  return block.with_write([&](NodeBlockData& d) {
    // The kept copy was taken after the name address went into the header and with its flags
    // unmasked, so the write itself causes no difference here.
    if (d.buffer != written.buffer || d.names != written.names) return false;
    d.set_flags(d.flags() & ~block_flags::Changed);
    return true;
  });
}

}  // namespace

asio::awaitable<StateResult<void>> store_node_block_ahead(StateRef state, StateRepositoryRef repository,
                                                          uint64_t index) {
  NodeBlockRef block = block_to_store_ahead(*state, index);
  if (!block) co_return StateResult<void>{};
  VESK_CO_TRY(written, co_await write_node_block(block, *repository, KeepWritten::Yes));
  std::unique_lock guard(state->body_mutex);
  StateBody& body = state->body;
  if (!settle_if_unchanged(*block, written)) co_return StateResult<void>{};
  // One hold of the body lock covers both address and list, so no reader finds the block unlisted
  // without its new address.
  body.node_blocks_stored_ahead[index] = written.address;
  std::erase_if(body.dirty_node_blocks, [&](const auto& listed) { return listed.second == index; });
  body.recent_node_blocks.forget(block.get());
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
