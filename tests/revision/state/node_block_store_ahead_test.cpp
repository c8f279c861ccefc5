// Changed node blocks written ahead of their state's store: the store then writes the same state
// as without them, a block written ahead leaves memory and is read again from its new object, a
// block changed again is stored with its later change, and the blocks the store must treat itself
// stay listed. Also the ring of recently loaded blocks that keeps a bounded number alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/state/node_block_store_ahead.h"
#include "revision/state/node_blocks.h"
#include "revision/state/recent_node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A file node in each of the blocks 1 to 3 of `stored_three_block_state`.
constexpr NodeId kFileInBlock[] = {0, 512 + 7, 1024 + 7, 1536 + 7};

// A stored state of 1,800 files in three directories, spread over four blocks.
base::Address stored_three_block_state(const std::shared_ptr<MemoryRepository>& repo) {
  auto state = new_empty_state();
  NodeId dirs[3];
  for (int d = 0; d < 3; ++d) {
    const std::string name = "Dir" + std::to_string(d);
    dirs[d] = add(state, *repo, directory_record(name), name, kRootNode);
  }
  for (int i = 0; i < 1800; ++i) {
    const std::string name = "file" + std::to_string(i);
    add(state, *repo, file_record(name, i + 1), name, dirs[i % 3]);
  }
  EXPECT_EQ(node_block_count(*state), 4u);
  return *run(store_revision_state(state, repo));
}

void set_size(const StateRef& state, MemoryRepository& repo, NodeId node, uint64_t size) {
  auto block = run(get_node_block(state, repo, node_block_of(node)));
  ASSERT_TRUE(block.has_value());
  change_node_block(*state, *block, node_block_of(node), [&](NodeBlockData& d) {
    Node record = d.node(node_slot_of(node));
    ASSERT_TRUE(record.flags & node_flags::File);
    record.size = size;
    d.set_node(node_slot_of(node), record);
  });
}

uint64_t size_of(const StateRef& state, MemoryRepository& repo, NodeId node) {
  auto read = run(read_node_in_state(state, repo, node));
  EXPECT_TRUE(read.has_value());
  return read ? read->size : 0;
}

bool listed_as_changed(const State& state, uint64_t block) {
  const auto& dirty = state.body.dirty_node_blocks;
  return std::any_of(dirty.begin(), dirty.end(), [&](const auto& listed) { return listed.second == block; });
}

void store_ahead(const StateRef& state, const std::shared_ptr<MemoryRepository>& repo, uint64_t block) {
  auto stored = run(store_node_block_ahead(state, repo, block));
  ASSERT_TRUE(stored.has_value()) << error_set::traced_to_string(stored.error());
}

TEST(NodeBlockStoreAhead, TheStoreWritesTheSameStateWhicheverBlocksWereWrittenAhead) {
  const struct {
    const char* name;
    std::vector<uint64_t> changed, ahead;
  } cases[] = {
      {"some written ahead", {1, 2, 3}, {1, 3}},
      {"every changed block written ahead", {1, 2}, {1, 2}},
      {"written ahead twice", {2}, {2, 2}},
  };
  auto repo = new_memory_repository();
  const base::Address address = stored_three_block_state(repo);
  for (const auto& c : cases) {
    auto plain = *run(deserialize_state(address, *repo));
    auto ahead = *run(deserialize_state(address, *repo));
    for (const uint64_t block : c.changed) {
      set_size(plain, *repo, kFileInBlock[block], 5000 + block);
      set_size(ahead, *repo, kFileInBlock[block], 5000 + block);
    }
    for (const uint64_t block : c.ahead) store_ahead(ahead, repo, block);
    for (const uint64_t block : c.changed) {
      const bool written = std::count(c.ahead.begin(), c.ahead.end(), block) != 0;
      EXPECT_EQ(listed_as_changed(*ahead, block), !written) << c.name << " block " << block;
      EXPECT_EQ(size_of(ahead, *repo, kFileInBlock[block]), 5000 + block) << c.name << " block " << block;
    }
    const base::Address expected = *run(store_revision_state(plain, repo));
    auto stored = run(store_revision_state(ahead, repo));
    ASSERT_TRUE(stored.has_value()) << c.name;
    EXPECT_EQ(*stored, expected) << c.name;
    auto reopened = *run(deserialize_state(*stored, *repo));
    for (const uint64_t block : c.changed) {
      EXPECT_EQ(size_of(reopened, *repo, kFileInBlock[block]), 5000 + block) << c.name << " block " << block;
    }
  }
}

TEST(NodeBlockStoreAhead, ABlockWrittenAheadLeavesMemoryAndIsReadFromItsNewObject) {
  auto repo = new_memory_repository();
  auto state = *run(deserialize_state(stored_three_block_state(repo), *repo));
  set_size(state, *repo, kFileInBlock[1], 4242);
  std::weak_ptr<NodeBlock> written = *run(get_node_block(state, *repo, 1));
  store_ahead(state, repo, 1);
  EXPECT_TRUE(written.expired());
  const size_t reads = repo->reads();
  EXPECT_EQ(size_of(state, *repo, kFileInBlock[1]), 4242u);
  EXPECT_GT(repo->reads(), reads);
}

TEST(NodeBlockStoreAhead, ABlockChangedAgainIsListedAgainAndStoredWithItsLaterChange) {
  auto repo = new_memory_repository();
  auto state = *run(deserialize_state(stored_three_block_state(repo), *repo));
  set_size(state, *repo, kFileInBlock[2], 1);
  store_ahead(state, repo, 2);
  set_size(state, *repo, kFileInBlock[2], 2);
  EXPECT_TRUE(listed_as_changed(*state, 2));
  auto stored = run(store_revision_state(state, repo));
  ASSERT_TRUE(stored.has_value());
  auto reopened = *run(deserialize_state(*stored, *repo));
  EXPECT_EQ(size_of(reopened, *repo, kFileInBlock[2]), 2u);
}

// Blocks the store treats itself are not written ahead: nothing is written for them and they stay
// listed, as does a block that was never changed (which is not listed at all).
TEST(NodeBlockStoreAhead, BlocksTheStoreMustTreatItselfAreLeftToIt) {
  const struct {
    const char* name;
    void (*prepare)(State& state, const NodeBlockRef& block);
    bool listed;
  } cases[] = {
      {"a block that regained a free slot", [](State&, const NodeBlockRef& block) {
         block->with_write([](NodeBlockData& d) { d.set_flags(d.flags() | block_flags::WasFull); });
       }, true},
      {"a state rewritten in the current layout on store", [](State& state, const NodeBlockRef&) {
         state.body.needs_upgrade = true;
       }, true},
      {"an unchanged block", nullptr, false},
  };
  auto repo = new_memory_repository();
  const base::Address address = stored_three_block_state(repo);
  for (const auto& c : cases) {
    auto state = *run(deserialize_state(address, *repo));
    if (c.listed) set_size(state, *repo, kFileInBlock[3], 77);
    auto block = *run(get_node_block(state, *repo, 3));
    if (c.prepare) c.prepare(*state, block);
    const size_t writes = repo->writes();
    store_ahead(state, repo, 3);
    EXPECT_EQ(repo->writes(), writes) << c.name;
    EXPECT_EQ(listed_as_changed(*state, 3), c.listed) << c.name;
    EXPECT_TRUE(state->body.node_blocks_stored_ahead.empty()) << c.name;
  }
}

// The ring keeps the blocks most recently handed to it, up to its capacity, the oldest dropped
// first; a block it forgets is held by nothing more.
TEST(RecentNodeBlocks, KeepsTheLatestUpToItsCapacityAndForgetsOnRequest) {
  RecentNodeBlocks ring(3);
  std::vector<std::weak_ptr<NodeBlock>> blocks;
  for (int i = 0; i < 5; ++i) {
    NodeBlockRef block = new_empty_node_block();
    blocks.push_back(block);
    ring.keep(std::move(block));
  }
  const bool alive[] = {false, false, true, true, true};
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(!blocks[i].expired(), alive[i]) << i;
  ring.forget(blocks[3].lock().get());
  EXPECT_TRUE(blocks[3].expired());
  EXPECT_FALSE(blocks[4].expired());
  NodeBlockRef later = new_empty_node_block();
  std::weak_ptr<NodeBlock> kept_later = later;
  ring.keep(std::move(later));
  EXPECT_FALSE(kept_later.expired());
  EXPECT_FALSE(blocks[4].expired());
}

}  // namespace
}  // namespace vesk::revision::testing
