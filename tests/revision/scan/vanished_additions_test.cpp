// Removing additions whose files or directories vanished: each node leaves its parent's chain once
// and its slot is freed (a directory's with everything below it), the dirty marks of ancestors go
// where no dirty child is left, and a node its parent's chain does not hold stops the removal with the
// observed chain in the message. A directory counts as an addition only when all of it was added.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "revision/scan/vanished_additions.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

class VanishedAdditions : public ::testing::Test {
 protected:
  Node node(NodeId id) {
    auto record = run(read_node_in_state(state, *repo, id));
    EXPECT_TRUE(record.has_value()) << id;
    return record.value_or(Node{});
  }
  void change(NodeId id, auto&& edit) {
    auto block = *run(get_node_block(state, *repo, node_block_of(id)));
    block->with_write([&](NodeBlockData& d) {
      Node n = d.node(node_slot_of(id));
      edit(n);
      d.set_node(node_slot_of(id), n);
    });
  }
  NodeId add_node(NodeFlags flags, std::string_view name, NodeId parent) {
    Node record = flags & node_flags::File ? file_record(name) : directory_record(name);
    record.flags = flags;
    return add(state, *repo, record, name, parent);
  }
  std::vector<NodeId> children(NodeId id) {
    auto listed = run(load_node_state(state, *repo, id));
    EXPECT_TRUE(listed.has_value());
    return listed ? listed->ids : std::vector<NodeId>{};
  }
  StateResult<void> discard(std::vector<NodeId> ids) {
    return run(discard_vanished_additions(side1(), std::move(ids)));
  }
  ScanHandles side1() { return ScanHandles{nullptr, state, repo}; }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
  int dir_count = 0;
};

constexpr NodeFlags kAddedFile = node_flags::DirtyAdd | node_flags::File;

TEST_F(VanishedAdditions, EachListedNodeLeavesTheChainOnceWhereverItStands) {
  const NodeId dir = add_node(node_flags::Dirty, "d", kRootNode);
  // Created in this order, the chain of d reads c, b, a.
  const NodeId a = add_node(kAddedFile, "a", dir);
  const NodeId b = add_node(kAddedFile, "b", dir);
  const NodeId c = add_node(kAddedFile, "c", dir);
  ASSERT_EQ(children(dir), (std::vector<NodeId>{c, b, a}));

  ASSERT_TRUE(discard({b, b}).has_value());  // a later child, listed twice
  EXPECT_EQ(children(dir), (std::vector<NodeId>{c, a}));
  EXPECT_EQ(node(b).flags, node_flags::Discarded);

  ASSERT_TRUE(discard({c}).has_value());  // the first child
  EXPECT_EQ(node(dir).child, a);
  ASSERT_TRUE(discard({a}).has_value());  // the only child: its sibling value is left
  EXPECT_FALSE(is_chain_node(node(dir).child));
  EXPECT_TRUE(state_header_is_dirty(*state));
}

TEST_F(VanishedAdditions, FreedAndUnreadableNodesAreSkipped) {
  const NodeId a = add_node(kAddedFile, "a", kRootNode);
  const NodeId b = add_node(kAddedFile, "b", kRootNode);
  ASSERT_TRUE(discard({a}).has_value());
  ASSERT_TRUE(discard({a, make_node_id(40, 3), kRootNode, kNoNode}).has_value());
  EXPECT_EQ(children(kRootNode), (std::vector<NodeId>{b}));
}

TEST_F(VanishedAdditions, AncestorsLoseTheirDirtyMarksUpToOneThatKeepsADirtyChild) {
  const NodeId top = add_node(node_flags::Dirty, "top", kRootNode);
  const NodeId other = add_node(node_flags::DirtyModify | node_flags::File, "other", top);
  const NodeId staged = add_node(node_flags::StagedModify | node_flags::Dirty, "staged", top);
  const NodeId mid = add_node(node_flags::Dirty, "mid", staged);
  const NodeId gone = add_node(kAddedFile, "gone", mid);
  const NodeId root_flags = node(kRootNode).flags;
  ASSERT_TRUE(discard({gone}).has_value());
  EXPECT_EQ(node(mid).flags, node_flags::NoFlags);
  // A staged ancestor keeps its staged action and loses only the dirty mark.
  EXPECT_EQ(node(staged).flags, node_flags::StagedModify);
  // top still has a dirty child (other) and keeps its mark; the root is never changed.
  EXPECT_EQ(node(top).flags, node_flags::Dirty);
  EXPECT_EQ(node(other).flags, node_flags::DirtyModify | node_flags::File);
  EXPECT_EQ(node(kRootNode).flags, root_flags);
}

TEST_F(VanishedAdditions, AnAncestorMarkedForAChangeOfItsOwnKeepsItsMarkAndThoseAboveIt) {
  const NodeId top = add_node(node_flags::Dirty, "top", kRootNode);
  const NodeId added = add_node(node_flags::DirtyAdd, "added", top);
  const NodeId gone = add_node(kAddedFile, "gone", added);
  ASSERT_TRUE(discard({gone}).has_value());
  EXPECT_EQ(node(added).flags, node_flags::DirtyAdd);
  EXPECT_EQ(node(top).flags, node_flags::Dirty);
}

// A scan takes out only what the working tree alone added; a stage of the gone path also takes out
// what an earlier stage added.
TEST_F(VanishedAdditions, ADirectoryIsAVanishedAdditionOnlyWhenAllOfItWasAdded) {
  struct Case {
    const char* name;
    NodeFlags directory, file, below;
    bool to_scan, to_stage;
  };
  constexpr NodeFlags kStagedFile = node_flags::StagedAdd | node_flags::File;
  const Case cases[] = {
      {"dirty additions", node_flags::DirtyAdd, kAddedFile, node_flags::DirtyAdd, true, true},
      {"staged additions", node_flags::StagedAdd, kStagedFile, node_flags::StagedAdd, false, true},
      {"a staged file in a dirty addition", node_flags::DirtyAdd, kStagedFile, node_flags::DirtyAdd, false, true},
      {"a plain directory", node_flags::Dirty, kAddedFile, node_flags::DirtyAdd, false, false},
      {"a modified file below", node_flags::DirtyAdd, node_flags::DirtyModify | node_flags::File,
       node_flags::DirtyAdd, false, false},
      {"a moved directory below", node_flags::DirtyAdd, kAddedFile, node_flags::DirtyMove, false, false},
      {"a link below", node_flags::DirtyAdd, kAddedFile, node_flags::DirtyAdd | node_flags::Link, false, false},
  };
  for (const Case& c : cases) {
    const NodeId dir = add_node(c.directory, fmt::format("d{}", dir_count++), kRootNode);
    add_node(c.file, "f", dir);
    const NodeId sub = add_node(c.below, "s", dir);
    if (!(c.below & node_flags::Link)) add_node(kAddedFile, "g", sub);
    auto to_scan = run(is_vanished_addition(side1(), dir, node(dir), VanishedMarks::DirtyOnly));
    ASSERT_TRUE(to_scan.has_value()) << c.name;
    EXPECT_EQ(*to_scan, c.to_scan) << c.name;
    auto to_stage = run(is_vanished_addition(side1(), dir, node(dir), VanishedMarks::DirtyOrStaged));
    ASSERT_TRUE(to_stage.has_value()) << c.name;
    EXPECT_EQ(*to_stage, c.to_stage) << c.name;
  }
}

// Two added directories each holding the other (each naming the other as its parent) are refused
// as a broken hierarchy instead of walked round for good.
TEST_F(VanishedAdditions, ADirectoryBelowItselfIsRefusedInsteadOfWalkedForever) {
  const NodeId outer = add_node(node_flags::DirtyAdd, "outer", kRootNode);
  const NodeId inner = add_node(node_flags::DirtyAdd, "inner", outer);
  change(inner, [&](Node& n) { n.child = outer; });
  change(outer, [&](Node& n) { n.parent = inner; });
  auto added = run(is_vanished_addition(side1(), outer, node(outer), VanishedMarks::DirtyOrStaged));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().inner.kind(), error_set::ErrorKind::InvalidNodeHierarchy);
}

TEST_F(VanishedAdditions, ADiscardedDirectoryFreesEveryNodeBelowIt) {
  const NodeId keep = add_node(kAddedFile, "keep", kRootNode);
  const NodeId dir = add_node(node_flags::DirtyAdd, "d", kRootNode);
  const NodeId file = add_node(kAddedFile, "f", dir);
  const NodeId sub = add_node(node_flags::DirtyAdd, "s", dir);
  const NodeId deep = add_node(kAddedFile, "g", sub);
  ASSERT_TRUE(discard({dir}).has_value());
  for (const NodeId id : {dir, file, sub, deep}) EXPECT_EQ(node(id).flags, node_flags::Discarded) << id;
  EXPECT_EQ(children(kRootNode), (std::vector<NodeId>{keep}));
}

TEST_F(VanishedAdditions, ANodeItsParentsChainLacksStopsTheRemoval) {
  const NodeId d = add_node(node_flags::Dirty, "d", kRootNode);
  const NodeId e = add_node(node_flags::Dirty, "e", kRootNode);
  const NodeId first = add_node(kAddedFile, "x", d);
  const NodeId second = add_node(kAddedFile, "y", d);
  const NodeId stray = add_node(kAddedFile, "z", e);
  const NodeId later = add_node(kAddedFile, "w", e);
  change(stray, [&](Node& n) { n.parent = d; });
  const NodeId sibling = node(stray).sibling;
  auto discarded = discard({stray, later});
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(discarded.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_text(discarded.error()),
            fmt::format("Discard hierarchy broken: node {} (parent={}, sibling_in_node={}, flags=0x49) not in "
                        "parent.child chain (observed: {} -> {})",
                        stray, d, sibling, second, first));
  // Nothing was released and the later node was not processed.
  EXPECT_EQ(node(stray).flags, kAddedFile);
  EXPECT_EQ(node(later).flags, kAddedFile);
}

TEST_F(VanishedAdditions, ALoopingChainIsRefusedInsteadOfWalkedForever) {
  const NodeId d = add_node(node_flags::Dirty, "d", kRootNode);
  const NodeId a = add_node(kAddedFile, "a", d);
  const NodeId b = add_node(kAddedFile, "b", d);
  const NodeId gone = add_node(kAddedFile, "gone", kRootNode);
  change(a, [&](Node& n) { n.sibling = b; });  // b -> a -> b -> ...
  change(gone, [&](Node& n) { n.parent = d; });
  auto discarded = discard({gone});
  ASSERT_FALSE(discarded.has_value());
  EXPECT_NE(error_text(discarded.error()).find("Discard hierarchy broken"), std::string::npos);
}

}  // namespace
}  // namespace vesk::revision::testing
