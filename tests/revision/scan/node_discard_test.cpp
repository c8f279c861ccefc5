// Discarding nodes from a state in memory: the counts and observers per node, whole subtrees taken
// out in parallel with their slots freed, links never descended into, and a damaged chain refused
// before the directory itself is touched.
#include <gtest/gtest.h>

#include <algorithm>

#include "revision/scan/node_discard.h"
#include "revision/state/node_blocks.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

// Builds a small tree in an empty in-memory state, discards part of it, then checks the returned
// counts, the records left behind and the shared counters. Nodes come from add_node, and edit
// rewrites a record where a test needs a link with a child or a wrong parent. The work goes
// through discard or, for single nodes, straight through discard_staged_delete_task, and both feed
// the same counters. slot returns a copy, so a test must read it again after a discard to see the
// change. gtest builds a new fixture for each test, so the counts start at zero.
class NodeDiscard : public ::testing::Test {
 protected:
  NodeId add_node(NodeFlags flags, std::string_view name, NodeId parent) {
    Node record = directory_record(name);
    // Replaces the flags of the directory record, so one helper makes directories, files and links
    // alike.
    record.flags = flags;
    return add(state, *repo, record, name, parent);
  }
  Node slot(NodeId id) {
    auto block = run(get_node_block(state, *repo, node_block_of(id)));
    EXPECT_TRUE(block.has_value());
    // A block that cannot be loaded fails the test but still yields an empty record, so the
    // caller's comparisons can go on.
    return block ? (*block)->read_node(node_slot_of(id)) : Node{};
  }
  // Changes the record of `id` in place, as a damaged or hand-made state would hold it.
  template <class F>
  void edit(NodeId id, F&& change) {
    // The block is dereferenced unchecked, so `id` must come from a node already added to this
    // state.
    auto block = *run(get_node_block(state, *repo, node_block_of(id)));
    block->with_write([&](NodeBlockData& d) {
      Node n = d.node(node_slot_of(id));
      change(n);
      // `n` is a copy, so the change reaches the block only through this write.
      d.set_node(node_slot_of(id), n);
    });
  }
  std::vector<uint64_t> slots() const {
    std::vector<uint64_t> values;
    // Loads each counter into a plain number so that the whole record can be compared with one
    // expected vector.
    for (const auto& value : counters->slots) values.push_back(value.load());
    return values;
  }
  StateResult<DiscardCounts> discard(NodeId node, DiscardOptions options, DiscardObservers observers) {
    return run(discard_node_subtree(state, repo, node, options, std::move(observers)));
  }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
  std::shared_ptr<DiscardCounterRecord> counters = std::make_shared<DiscardCounterRecord>();
};

TEST_F(NodeDiscard, AFileAloneIsCountedAndLeftInPlaceWithoutRelease) {
  const NodeId file = add_node(node_flags::File, "f", kRootNode);
  const Node before = slot(file);
  auto counts = discard(file, {.recursive = true, .release = false}, DiscardObservers::counting(counters));
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->files, 1u);
  EXPECT_EQ(counts->directories, 0u);
  // With release off the record must stay equal in every compared field, not just keep its flags.
  EXPECT_EQ(slot(file), before);
  // One unstaged file raises two counters, at indexes 2 and 5, even though nothing is released.
  EXPECT_EQ(slots(), (std::vector<uint64_t>{0, 0, 1, 0, 0, 1}));
}

TEST_F(NodeDiscard, AWholeDirectoryIsDiscardedAndItsSlotsFreed) {
  const NodeId dir = add_node(node_flags::NoFlags, "d", kRootNode);
  const NodeId a = add_node(node_flags::File, "a", dir);
  const NodeId sub = add_node(node_flags::NoFlags, "sub", dir);
  const NodeId b = add_node(node_flags::File, "b", sub);
  const NodeId link = add_node(node_flags::Link, "l", dir);
  // A link's child names a node of the linked state: it is never followed.
  const NodeId outside = add_node(node_flags::File, "outside", kRootNode);
  edit(link, [&](Node& n) { n.child = outside; });
  auto counts = discard(dir, {.recursive = true, .release = true}, DiscardObservers::counting(counters));
  ASSERT_TRUE(counts.has_value());
  // The link counts as a file: a, b and l make 3, while d and sub make the 2 directories.
  EXPECT_EQ(counts->files, 3u);
  EXPECT_EQ(counts->directories, 2u);
  // The flags are exactly Discarded, so the earlier File and Link bits are gone from the freed
  // slots.
  for (NodeId id : {dir, a, sub, b, link}) EXPECT_EQ(slot(id).flags, node_flags::Discarded) << id;
  EXPECT_EQ(slot(outside).flags, node_flags::File);
  // The two directories show at indexes 0 and 4 and the three files at 2 and 5; `outside` would
  // have made it four.
  EXPECT_EQ(slots(), (std::vector<uint64_t>{2, 0, 3, 0, 2, 3}));
  EXPECT_TRUE(state_header_is_dirty(*state));
}

TEST_F(NodeDiscard, TheJournaledObserversRecordEveryNode) {
  const NodeId dir = add_node(node_flags::StagedDelete, "d", kRootNode);
  const NodeId added = add_node(node_flags::StagedAdd | node_flags::File, "a", dir);
  // Carries two staged marks at once, to show that they are combined in a single journal entry.
  const NodeId modified = add_node(node_flags::StagedModify | node_flags::StagedMerge | node_flags::File, "m", dir);
  auto journal = std::make_shared<NodeChangeJournal>();
  auto discarded = std::make_shared<DiscardedIds>();
  auto counts = discard(dir, {.recursive = true, .release = false},
                        DiscardObservers::journaled(journal, discarded, counters));
  ASSERT_TRUE(counts.has_value());
  auto entries = journal->entries();
  ASSERT_EQ(entries.size(), 3u);
  // The children finish in any order; the directory comes last.
  EXPECT_EQ(entries.back(), (NodeChangeJournalEntry{dir, 0, 2, 0}));
  // The third number tells an add (1) from the directory's delete (2); the modify and merge marks
  // below give 3 in the fourth.
  EXPECT_NE(std::find(entries.begin(), entries.end(), NodeChangeJournalEntry{added, 0, 1, 0}), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), NodeChangeJournalEntry{modified, 0, 0, 3}), entries.end());
  auto ids = discarded->ids();
  // Ids arrive in finishing order, so they are sorted first; the expected list relies on nodes
  // added later having higher ids.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<NodeId>{dir, added, modified}));
  // Staged nodes land at indexes 1 and 3, and the counters that unstaged nodes raise at 0, 2, 4
  // and 5 stay at zero.
  EXPECT_EQ(slots(), (std::vector<uint64_t>{0, 1, 0, 2, 0, 0}));
}

TEST_F(NodeDiscard, AChildNamingAnotherParentStopsTheDiscardBeforeTheDirectory) {
  const NodeId dir = add_node(node_flags::NoFlags, "d", kRootNode);
  const NodeId other = add_node(node_flags::NoFlags, "o", kRootNode);
  const NodeId child = add_node(node_flags::File, "c", dir);
  // `other` is a real directory, so the mismatch with `dir` is what gets refused, not an id that
  // leads nowhere.
  edit(child, [&](Node& n) { n.parent = other; });
  auto counts = discard(dir, {.recursive = true, .release = true}, DiscardObservers::counting(counters));
  ASSERT_FALSE(counts.has_value());
  EXPECT_EQ(counts.error().inner.kind(), error_set::ErrorKind::InvalidNodeHierarchy);
  EXPECT_EQ(slot(dir).flags, node_flags::NoFlags);
  // The refused child is not counted either, so the hierarchy check comes before the observers
  // run.
  EXPECT_EQ(slots(), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0}));
}

TEST_F(NodeDiscard, FreeingTheLastUsedSlotOfTheFirstBlockResetsItsFreeList) {
  const NodeId a = add_node(node_flags::File, "a", kRootNode);
  const NodeId b = add_node(node_flags::File, "b", kRootNode);
  // Frees the nodes one by one through the commit's task, without a walk from a parent directory.
  for (NodeId id : {a, b}) {
    ASSERT_TRUE(run(discard_staged_delete_task(state, repo, id, counters)).has_value());
  }
  auto block = *run(get_node_block(state, *repo, 0));
  block->with_read([](const NodeBlockData& d) {
    EXPECT_EQ(d.used(), 1u);  // the root
    // Two slots were freed, yet none is listed as free: with only the root left, the used count
    // drops back to 1 and the list is emptied.
    EXPECT_EQ(d.free_count(), 0u);
  });
  EXPECT_EQ(slots(), (std::vector<uint64_t>{0, 0, 2, 0, 0, 2}));
}

TEST_F(NodeDiscard, ACommitDiscardThatFailsSaysSo) {
  // The empty state has no block 30, so the node cannot be loaded and the task must add its own
  // context to the error.
  auto counts = run(discard_staged_delete_task(state, repo, make_node_id(30, 1), counters));
  ASSERT_FALSE(counts.has_value());
  EXPECT_TRUE(trace_has(counts.error(), "Failed discarding node staged for delete"));
}

}  // namespace
}  // namespace vesk::revision::testing
