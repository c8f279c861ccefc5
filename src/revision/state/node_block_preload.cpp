#include "revision/state/node_block_preload.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "base/runtime/join_set.h"
#include "revision/state/node_block_alike.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

// Loading tasks at once, as many as there are block load gates: the blocks of one task all meet
// the same gate, and no two tasks meet the same one, so that no task queues behind another.
constexpr uint64_t kLoaders = 64;

bool upgraded_on_load(const State& state) {
  std::shared_lock guard(state.body_mutex);
  return state.body.needs_upgrade;
}

// Block `block` of `state` beside the same block of `matching` (of the same repository): both are
// read, and when they hold alike nodes (or name the same name data) `state`'s takes what it can of
// `matching`'s, so that its names are not read again and a scan of both reads the nodes once. False
// when a read fails.
asio::awaitable<bool> load_beside(const StateRef& state, StateRepository& repository, const StateRef& matching,
                                  uint64_t block) {
  auto theirs = co_await read_node_name_entry(matching, repository, block);
  auto own = co_await get_node_block(state, repository, block);
  if (!own) co_return false;
  if (theirs) note_node_blocks_alike(*state, *own, *matching, *theirs, block);
  auto named = co_await read_node_name_entry(state, repository, block);
  co_return named.has_value();
}

// Blocks `first`, `first + kLoaders`, ... below `count`, but those matching `matching`'s (when
// given); stops at the first that fails.
asio::awaitable<void> load_every_nth(StateRef state, StateRepositoryRef repository, uint64_t first, uint64_t count,
                                     StateRef matching) {
  for (uint64_t block = first; block < count; block += kLoaders) {
    if (matching && node_blocks_match_at_hand(*matching, *state, block)) continue;
    if (matching) {
      const bool loaded = co_await load_beside(state, *repository, matching, block);
      if (!loaded) co_return;
      continue;
    }
    auto loaded = co_await read_node_name_entry(state, *repository, block);
    if (!loaded) co_return;
  }
}

}  // namespace

asio::awaitable<void> preload_node_blocks_beside(StateRef state, StateRepositoryRef repository, StateRef matching) {
  auto tree = co_await load_tree(state, *repository);
  if (!tree || upgraded_on_load(*state)) co_return;
  const uint64_t count = std::min<uint64_t>(tree->block_count, kRecentNodeBlocks);
  if (matching && count > 0) {
    // The first block of each state brings its block list into memory, which the comparison reads.
    auto own = co_await read_node_name_entry(state, *repository, 0);
    auto theirs = co_await read_node_name_entry(matching, *repository, 0);
    if (!own || !theirs) matching = nullptr;
  }
  base::JoinSet<void> loaders;
  for (uint64_t first = 0; first < std::min(kLoaders, count); ++first) {
    loaders.spawn(load_every_nth(state, repository, first, count, matching));
  }
  for (;;) {
    auto joined = co_await loaders.join_next();
    if (!joined) break;
  }
}

asio::awaitable<void> preload_node_blocks(StateRef state, StateRepositoryRef repository) {
  co_await preload_node_blocks_beside(std::move(state), std::move(repository), nullptr);
}

}  // namespace vesk::revision
