// Staging a deletion: every node of the subtree is staged and marked dirty as deleted, files are
// reported one event each, nodes already staged as deleted are passed over with their subtrees, and
// merge staging leaves the dirty marks alone.
#include "revision/stage/stage_delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"
#include "../state/state_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// Each test runs stage_delete_walk over one node of a small in-memory tree, then reads the node
// flags, counters and events back. Events reach this vector through a process-wide sender
// callback, so SetUp empties it and installs the callback, and TearDown takes the callback out
// again. The state belongs to the fixture: a second walk in one test meets the marks of the first,
// while each walk is handed its own counters.
std::vector<std::pair<std::string, uint32_t>> g_events;

void record(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_FILE_STAGE_NODE) return;
  auto data = vesk_test::event_payload<VeskStageNodeEventData>(event);
  // A deletion has no source path, so the pointer must be null. EXPECT lets the event still be
  // recorded when it is not.
  EXPECT_EQ(data.source.ptr, nullptr);
  // The path is a pointer with a length, so the length bounds the copy, and the stored string does
  // not depend on the event afterwards.
  g_events.emplace_back(std::string(data.path.ptr, data.path.len), data.action);
}

class StageDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    base::set_call_event_sender(&record);
    // assets/ { a.txt, deep/ { b.bin } }, top.txt
    assets = add(state, *repo, directory_record("assets"), "assets", kRootNode);
    a = add(state, *repo, file_record("a.txt"), "a.txt", assets);
    deep = add(state, *repo, directory_record("deep"), "deep", assets);
    b = add(state, *repo, file_record("b.bin"), "b.bin", deep);
    top = add(state, *repo, file_record("top.txt"), "top.txt", kRootNode);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // Reads the node from the state on every call, so a check sees what the latest walk wrote. The
  // id must name an existing node, as the result is dereferenced directly.
  NodeFlags flags_of(NodeId id) { return run(read_node_in_state(state, *repo, id))->flags; }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
  NodeId assets{}, a{}, deep{}, b{}, top{};
};

TEST_F(StageDelete, DirectoryStagesItsWholeSubtreeAndReportsEachFile) {
  StageCounters counters;
  LinkParentMap links;
  // The walked repository is registered as the linked one, so staging inside it has to flag this
  // entry. The null state and node 7 do not matter here, since only the number of changed entries
  // is checked.
  links.register_link_parent(LinkParentEntry{repo_path_from_str("linked"), nullptr, repo->repository_id(), {}, 7});
  ASSERT_TRUE(run(stage_delete_walk(*repo, state, counters, &links, assets, 0)).has_value());

  for (NodeId id : {assets, a, deep, b}) {
    EXPECT_TRUE(has_all(flags_of(id), node_flags::StagedDelete)) << id;
    EXPECT_TRUE(has_all(flags_of(id), node_flags::DirtyDelete)) << id;
  }
  // top.txt is a sibling of assets, which shows that the walk stays inside the subtree it was
  // given.
  EXPECT_FALSE(flags_of(top) & node_flags::Staged);
  // Sorting keeps the order in which the walk reports files out of the comparison.
  std::sort(g_events.begin(), g_events.end());
  const std::vector<std::pair<std::string, uint32_t>> expected{{"assets/a.txt", 2}, {"assets/deep/b.bin", 2}};
  EXPECT_EQ(g_events, expected);
  const auto counts = counters.snapshot();
  EXPECT_EQ(counts[2], 2u);   // directories deleted
  EXPECT_EQ(counts[7], 2u);   // files deleted
  EXPECT_EQ(counts[13], 2u);  // directories visited
  EXPECT_EQ(counts[14], 2u);  // files visited
  EXPECT_EQ(links.collect_changed_link_parents().size(), 1u);
}

TEST_F(StageDelete, NodesAlreadyStagedAsDeletedAreNotVisitedAgain) {
  StageCounters first;
  // This walk stages deep and b.bin. Its events are dropped so that the comparison below covers
  // the second walk alone.
  ASSERT_TRUE(run(stage_delete_walk(*repo, state, first, nullptr, deep, 0)).has_value());
  g_events.clear();
  StageCounters second;
  ASSERT_TRUE(run(stage_delete_walk(*repo, state, second, nullptr, assets, 0)).has_value());
  const std::vector<std::pair<std::string, uint32_t>> expected{{"assets/a.txt", 2}};
  EXPECT_EQ(g_events, expected);
  // Of the two directories only assets counts, and of the two files only a.txt, because deep is
  // passed over together with b.bin.
  EXPECT_EQ(second.snapshot()[2], 1u);
  EXPECT_EQ(second.snapshot()[7], 1u);
}

TEST_F(StageDelete, MergeStagingKeepsDirtyMarksAndAddsTheMergeBits) {
  StageCounters counters;
  ASSERT_TRUE(run(stage_delete_walk(*repo, state, counters, nullptr, top, node_flags::StagedMerge)).has_value());
  const NodeFlags flags = flags_of(top);
  EXPECT_TRUE(has_all(flags, NodeFlags(node_flags::StagedDelete | node_flags::StagedMerge)));
  // The same walk with 0 as its last argument sets DirtyDelete, as the first test checks; with
  // StagedMerge there it must not.
  EXPECT_FALSE(flags & node_flags::Dirty);
}

TEST_F(StageDelete, AChildNamingAnotherParentStopsTheWalk) {
  auto block = *run(get_node_block(state, *repo, node_block_of(a)));
  // a.txt stays in the child list of assets while its own parent field now names top.txt. The node
  // is edited as a copy, so set_node is needed to put it back.
  block->with_write([&](NodeBlockData& d) {
    Node n = d.node(node_slot_of(a));
    n.parent = top;
    d.set_node(node_slot_of(a), n);
  });
  StageCounters counters;
  auto walked = run(stage_delete_walk(*repo, state, counters, nullptr, assets, 0));
  ASSERT_FALSE(walked.has_value());
  EXPECT_TRUE(walked.error().inner.is<error_set::InvalidNodeHierarchy>());
  EXPECT_TRUE(trace_has(walked.error(), "Invalid node hierarchy in stage delete walk"));
}

// A file whose path cannot be built (its name lies outside the block's names) is still reported,
// with an empty path, and the walk goes on to the rest of the subtree.
TEST_F(StageDelete, AFileWithoutABuildablePathIsReportedWithAnEmptyPath) {
  auto block = *run(get_node_block(state, *repo, node_block_of(a)));
  block->with_write([&](NodeBlockData& d) {
    Node n = d.node(node_slot_of(a));
    // 0xFFFFFF00 + 200 is 0xFFFFFFC8, which still fits in 32 bits, so the name's end lies far past
    // the names instead of wrapping round to a small offset.
    n.name_offset = 0xFFFFFF00;
    n.name_length = 200;
    d.set_node(node_slot_of(a), n);
  });
  ASSERT_FALSE(run(node_path_in_state(state, *repo, a)).has_value()) << "the scene needs an unbuildable path";
  StageCounters counters;
  ASSERT_TRUE(run(stage_delete_walk(*repo, state, counters, nullptr, assets, 0)).has_value());
  std::sort(g_events.begin(), g_events.end());
  const std::vector<std::pair<std::string, uint32_t>> expected{{"", 2}, {"assets/deep/b.bin", 2}};
  EXPECT_EQ(g_events, expected);
  for (NodeId id : {a, b}) EXPECT_TRUE(has_all(flags_of(id), node_flags::StagedDelete)) << id;
}

}  // namespace
}  // namespace vesk::revision::testing
