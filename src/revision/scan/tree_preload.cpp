#include "revision/scan/tree_preload.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "revision/scan/mtime_records.h"
#include "revision/state/node_block_preload.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

constexpr size_t kRaisedPermits = std::numeric_limits<size_t>::max() / 2;

// The records of a repository whose opening started their preload are in memory once that preload
// has ended: its signal is awaited instead of a second walk over every group of the store.
asio::awaitable<void> preload_mtimes_then_raise(RepositoryRef repository, std::shared_ptr<MtimesLoaded> loaded) {
  if (const std::shared_ptr<MtimesLoaded>& opening_preload = repository->mtimes_preload()) {
    co_await opening_preload->wait();
  } else {
    co_await preload_file_mtimes(repository);
  }
  loaded->raise();
}

}  // namespace

asio::awaitable<void> MtimesLoaded::wait() {
  if (raised_.load()) co_return;
  auto permit = co_await permits_.acquire(1);
}

void MtimesLoaded::raise() {
  if (!raised_.exchange(true)) permits_.add_permits(kRaisedPermits);
}

TreePreload::TreePreload(const ScanHandles& side1, const ScanHandles& side2)
    : mtimes_loaded_(std::make_shared<MtimesLoaded>()) {
  loads_.spawn(preload_mtimes_then_raise(side1.repository, mtimes_loaded_));
  loads_.spawn(preload_node_blocks(side1.state, side1.states));
  if (side2.state != side1.state) {
    // A staged state mostly keeps the blocks of the revision it derives from; those are read once.
    StateRef matching = side2.repository == side1.repository ? side1.state : nullptr;
    if (matching) {
      // Those it has to leave out once side 1 changes them are given to it as they were, rather
      // than read once more.
      giver_ = side1.state;
      taker_ = side2.state;
      give_blocks_before_change(*giver_, taker_);
    }
    loads_.spawn(preload_node_blocks_beside(side2.state, side2.states, std::move(matching)));
  }
}

asio::awaitable<void> preload_root_block(StateRef state, StateRepositoryRef repository) {
  auto loaded = co_await read_node_name_entry(std::move(state), *repository, node_block_of(kRootNode));
  static_cast<void>(loaded);
}

TreePreload::~TreePreload() {
  mtimes_loaded_->raise();
  if (giver_) stop_giving_blocks(*giver_, *taker_);
}

asio::awaitable<void> TreePreload::finish() {
  for (;;) {
    auto joined = co_await loads_.join_next();
    if (!joined) break;
  }
}

}  // namespace vesk::revision
