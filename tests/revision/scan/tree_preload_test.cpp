// The signal that lets a scan's directories compare their files once the modification-time
// records are in memory: no directory may wait for good, whenever it starts waiting. The early load
// of a state's root block: it leaves the block in memory with its names, and a block it cannot
// read is reported by the read that needs it.
#include "revision/scan/tree_preload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../state/state_fixture.h"
#include "../util/run_task.h"

namespace vesk::revision {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_for(MtimesLoaded& loaded) { co_await loaded.wait(); }

struct Waiting {
  size_t finished_before_raise = 0;
  bool later_wait_passed = false;
};

// Waiters that came before the raise are held until it and then all let go; a wait after it, even
// after a second raise, passes at once.
TEST(MtimesLoaded, HoldsEarlyWaitersUntilRaisedAndLetsEveryOneThrough) {
  auto body = []() -> asio::awaitable<Waiting> {
    MtimesLoaded loaded;
    std::vector<base::JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(base::spawn(wait_for(loaded)));
    co_await base::sleep_for(5ms);
    Waiting seen;
    for (const auto& waiter : waiters) seen.finished_before_raise += waiter.is_finished() ? 1 : 0;
    loaded.raise();
    for (auto& waiter : waiters) {
      auto joined = co_await waiter.join();
      EXPECT_TRUE(joined.has_value());
    }
    loaded.raise();
    co_await loaded.wait();
    seen.later_wait_passed = true;
    co_return seen;
  };
  const Waiting seen = base::block_on(body());
  EXPECT_EQ(seen.finished_before_raise, 0u);
  EXPECT_TRUE(seen.later_wait_passed);
}

// A stored state of a directory of files, read back with none of its blocks in memory.
StateRef reopened_state(const std::shared_ptr<testing::MemoryRepository>& repo) {
  auto state = new_empty_state();
  const NodeId dir = testing::add(state, *repo, testing::directory_record("dir"), "dir", kRootNode);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file" + std::to_string(i);
    testing::add(state, *repo, testing::file_record(name, 3), name, dir);
  }
  const base::Address address = *testing::run(store_revision_state(state, repo));
  return *testing::run(deserialize_state(address, *repo));
}

struct RootBlockCase {
  const char* label;
  bool names_readable;
};

// Intact, the root block is at hand with its names afterwards and a scan's read of it reads nothing
// more; with names the store refuses, the early load ends quietly and leaves nothing behind that
// would hide the failure from the scan's own read.
TEST(PreloadRootBlock, LeavesTheBlockAtHandOrItsFailureToTheNextRead) {
  const RootBlockCase cases[] = {{"intact", true}, {"names refused", false}};
  for (const RootBlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto repo = testing::new_memory_repository();
    StateRef state = reopened_state(repo);
    const uint64_t root = node_block_of(kRootNode);
    if (!c.names_readable) {
      auto block = testing::run(get_node_block(state, *repo, root));
      ASSERT_TRUE(block.has_value());
      auto oversized = testing::run(write_bytes(repo->objects(), ByteBuffer(kNodeNameMaxSize + 1, 'n')));
      ASSERT_TRUE(oversized.has_value());
      (*block)->with_write([&](NodeBlockData& data) { data.set_names_address(*oversized); });
    }
    ASSERT_EQ(node_name_block_at_hand(*state, root), nullptr);
    testing::run(preload_root_block(state, repo));
    if (c.names_readable) {
      EXPECT_NE(node_name_block_at_hand(*state, root), nullptr);
      const size_t preloaded = repo->reads();
      EXPECT_TRUE(testing::run(read_node_name_entry(state, *repo, root)).has_value());
      EXPECT_EQ(repo->reads(), preloaded);
      continue;
    }
    EXPECT_EQ(node_name_block_at_hand(*state, root), nullptr);
    auto read = testing::run(read_node_name_entry(state, *repo, root));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::Oversized);
  }
}

}  // namespace
}  // namespace vesk::revision
