// Node blocks of two states that hold the same nodes but for the working tree's marks: which
// differences still leave two blocks alike, and how a block noted alike with another state's serves
// as that block until either state changes it, with the names it takes over from it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "revision/node/le_bytes.h"
#include "revision/state/node_block_alike.h"
#include "revision/state/node_block_store_ahead.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A file node in block 1 and one in block 2 of `stored_state`.
constexpr NodeId kFileInBlock1 = 512 + 7;
constexpr NodeId kFileInBlock2 = 1024 + 7;

// A stored state of 1,200 files in two directories, spread over three blocks.
base::Address stored_state(const std::shared_ptr<MemoryRepository>& repo) {
  auto state = new_empty_state();
  NodeId dirs[2];
  for (int d = 0; d < 2; ++d) {
    const std::string name = "Dir" + std::to_string(d);
    dirs[d] = add(state, *repo, directory_record(name), name, kRootNode);
  }
  for (int i = 0; i < 1200; ++i) {
    const std::string name = "file" + std::to_string(i);
    add(state, *repo, file_record(name, i + 1), name, dirs[i % 2]);
  }
  EXPECT_EQ(node_block_count(*state), 3u);
  return *run(store_revision_state(state, repo));
}

NodeBlockRef block_of(const StateRef& state, MemoryRepository& repo, uint64_t number, bool with_names = true) {
  auto block = with_names ? run(read_node_name_entry(state, repo, number)) : run(get_node_block(state, repo, number));
  EXPECT_TRUE(block.has_value());
  return block.value_or(nullptr);
}

void change_record(NodeBlockData& data, NodeId node, const std::function<void(Node&)>& change) {
  Node record = data.node(node_slot_of(node));
  change(record);
  data.set_node(node_slot_of(node), record);
}

TEST(NodeBlockAlike, BlocksAreAlikeOnlyWhereTheyDifferInTheWorkingTreeMarksOfUnstagedNodes) {
  const struct {
    const char* name;
    std::function<void(NodeBlockData&)> change_base;
    std::function<void(NodeBlockData&)> change_other;
    bool alike;
  } cases[] = {
      {"the same block", nullptr, nullptr, true},
      {"a dirty modify mark", nullptr,
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.flags |= node_flags::DirtyModify; }); },
       true},
      {"a dirty delete mark", nullptr,
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.flags |= node_flags::DirtyDelete; }); },
       true},
      {"the block's own flags", nullptr, [](NodeBlockData& d) { d.set_flags(d.flags() | block_flags::Changed); },
       true},
      {"a staged mark", nullptr,
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.flags |= node_flags::StagedModify; }); },
       false},
      {"the dirty mark of a staged node",
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.flags |= node_flags::StagedModify; }); },
       [](NodeBlockData& d) {
         change_record(d, kFileInBlock1, [](Node& n) { n.flags |= node_flags::StagedModify | node_flags::Dirty; });
       },
       false},
      {"a file's size", nullptr, [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { ++n.size; }); },
       false},
      {"a file's content address", nullptr,
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.address.address.bytes[9] ^= 1; }); },
       false},
      {"a node's kind", nullptr,
       [](NodeBlockData& d) { change_record(d, kFileInBlock1, [](Node& n) { n.flags &= ~node_flags::File; }); }, false},
      {"the block's used count", nullptr, [](NodeBlockData& d) { d.set_used(d.used() - 1); }, false},
      {"the block's name data", nullptr, [](NodeBlockData& d) { d.set_names_address(base::Address{}); }, false},
  };
  auto repo = new_memory_repository();
  auto state = *run(deserialize_state(stored_state(repo), *repo));
  const NodeBlockRef stored = block_of(state, *repo, 1);
  for (const auto& c : cases) {
    NodeBlockData base;
    NodeBlockData other;
    stored->with_read([&](const NodeBlockData& d) {
      base.buffer = d.buffer;
      other.buffer = d.buffer;
    });
    if (c.change_base) c.change_base(base);
    if (c.change_other) c.change_other(other);
    EXPECT_EQ(blocks_hold_alike_nodes(base, other), c.alike) << c.name;
    EXPECT_EQ(blocks_hold_alike_nodes(other, base), c.alike) << c.name;
  }
}

// `staged` is `base` stored again with a dirty mark on a file of block 1: its block 1 is another
// object, its block 2 the same one.
struct MarkedStates {
  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef base;
  StateRef staged;

  MarkedStates() {
    const base::Address address = stored_state(repo);
    auto marked = *run(deserialize_state(address, *repo));
    // The mark walk's bound on the parent chain comes from the block count, known once the tree is.
    block_of(marked, *repo, 0);
    EXPECT_TRUE(run(set_node_dirty_flags(marked, *repo, kFileInBlock1, node_flags::DirtyModify, false)).has_value());
    const base::Address staged_address = *run(store_revision_state(marked, repo));
    base = *run(deserialize_state(address, *repo));
    staged = *run(deserialize_state(staged_address, *repo));
  }
};

TEST(NodeBlockAlike, ABlockNotedAlikeServesAsTheOtherStatesUntilEitherChanges) {
  MarkedStates states;
  MemoryRepository& repo = *states.repo;
  const NodeBlockRef theirs = block_of(states.base, repo, 1);
  const NodeBlockRef own = block_of(states.staged, repo, 1, false);
  EXPECT_FALSE(node_blocks_match_at_hand(*states.base, *states.staged, 1));
  EXPECT_FALSE(node_blocks_alike_at_hand(*states.base, *states.staged, 1));
  const size_t reads = repo.reads();
  note_node_blocks_alike(*states.staged, own, *states.base, theirs, 1);
  EXPECT_TRUE(node_blocks_alike_at_hand(*states.base, *states.staged, 1));
  EXPECT_TRUE(node_blocks_alike_at_hand(*states.staged, *states.base, 1));
  EXPECT_FALSE(node_blocks_match_at_hand(*states.base, *states.staged, 1));
  // The names are the other block's: both name the same name data, which is not read again.
  EXPECT_TRUE(own->with_read([](const NodeBlockData& d) { return d.names_loaded; }));
  EXPECT_EQ(repo.reads(), reads);
  EXPECT_EQ(own->with_read([](const NodeBlockData& d) { return d.names; }),
            theirs->with_read([](const NodeBlockData& d) { return d.names; }));
  // A block stored at one address is shared as before.
  block_of(states.base, repo, 2);
  block_of(states.staged, repo, 2);
  EXPECT_TRUE(node_blocks_alike_at_hand(*states.base, *states.staged, 2));

  EXPECT_TRUE(run(set_node_dirty_flags(states.staged, repo, kFileInBlock1 + 1, node_flags::DirtyModify, false))
                  .has_value());
  EXPECT_FALSE(node_blocks_alike_at_hand(*states.base, *states.staged, 1));

  // Given another size and stored ahead, then with the state, the block is unchanged again at its new
  // address: it holds other nodes than the ones the note was taken of, and is not alike any more.
  change_node_block(*states.staged, own, 1, [](NodeBlockData& d) {
    change_record(d, kFileInBlock1, [](Node& n) { n.size += 1000; });
  });
  EXPECT_TRUE(run(store_node_block_ahead(states.staged, states.repo, 1)).has_value());
  EXPECT_TRUE(run(store_revision_state(states.staged, states.repo)).has_value());
  ASSERT_TRUE(node_block_stored_address(*states.staged, 1).has_value());
  EXPECT_FALSE(node_blocks_alike_at_hand(*states.base, *states.staged, 1));
  EXPECT_FALSE(node_blocks_alike_at_hand(*states.staged, *states.base, 1));
}

TEST(NodeBlockAlike, ABlockIsNotNotedAlikeWithOneThatHoldsOtherNodesOrChangedSinceItWasRead) {
  const struct {
    const char* name;
    bool resized;  // the staged state stores another size for a file of the block
    bool changed;  // the base state's block is changed in memory, to what it held
  } cases[] = {
      {"another size in the stored block", true, false},
      {"the other block changed since it was read", false, true},
  };
  for (const auto& c : cases) {
    MarkedStates states;
    MemoryRepository& repo = *states.repo;
    if (c.resized) {
      const NodeBlockRef block = block_of(states.staged, repo, 1);
      change_node_block(*states.staged, block, 1, [](NodeBlockData& d) {
        change_record(d, kFileInBlock1, [](Node& n) { n.size += 1000; });
      });
      const base::Address resized = *run(store_revision_state(states.staged, states.repo));
      states.staged = *run(deserialize_state(resized, repo));
    }
    const NodeBlockRef theirs = block_of(states.base, repo, 1);
    const NodeBlockRef own = block_of(states.staged, repo, 1);
    if (c.changed) change_node_block(*states.base, theirs, 1, [](NodeBlockData&) {});
    note_node_blocks_alike(*states.staged, own, *states.base, theirs, 1);
    EXPECT_FALSE(node_blocks_alike_at_hand(*states.base, *states.staged, 1)) << c.name;
    EXPECT_TRUE(states.staged->body.node_blocks_alike.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
