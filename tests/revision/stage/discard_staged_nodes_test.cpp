// Discarding staged nodes from a staged state: each node is cut out of its parent's child chain,
// wherever in the chain it sits, and its slot is freed; a node its parent's chain does not hold is
// reported as a broken hierarchy.
#include "revision/stage/discard_staged_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "../scan/tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

class DiscardStagedNodes : public TreeScanTest {
 protected:
  // dir/ { a, b, c } in chain order, and only/ { alone }.
  void SetUp() override {
    dir = add_dir(state1, "dir", kRootNode);
    only = add_dir(state1, "only", kRootNode);
    alone = add_file(state1, "alone", "x", only);
    for (const char* name : {"a", "b", "c"}) files.push_back(add_file(state1, name, name, dir));
    // The chain holds the nodes in creation order or in reverse; the test reads it back.
    chain = children(dir);
  }

  std::vector<NodeId> children(NodeId node) { return run(load_node_state(state1, *states, node)).value().ids; }

  NodeId dir = kNoNode, only = kNoNode, alone = kNoNode;
  std::vector<NodeId> files, chain;
};

TEST_F(DiscardStagedNodes, EachPositionInTheChainIsPatchedAround) {
  ASSERT_EQ(chain.size(), 3u);
  struct Case {
    std::string name;
    std::vector<size_t> discarded;  // positions in the chain
    std::vector<size_t> kept;
  };
  const std::vector<Case> cases{
      {"the parent's first child", {0}, {1, 2}},
      {"a child in the middle", {1}, {0, 2}},
      {"the last child", {2}, {0, 1}},
      {"several in one call", {2, 0}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state1 = new_empty_state();
    files.clear();
    SetUp();
    std::vector<NodeId> nodes;
    for (size_t at : c.discarded) nodes.push_back(chain[at]);
    auto discarded = run(discard_staged_nodes(repository, state1, nodes));
    ASSERT_TRUE(discarded.has_value()) << error_set::traced_to_string(discarded.error());
    std::vector<NodeId> expected;
    for (size_t at : c.kept) expected.push_back(chain[at]);
    EXPECT_EQ(children(dir), expected);
    EXPECT_TRUE(state_header_is_dirty(*state1));
  }
}

TEST_F(DiscardStagedNodes, AnOnlyChildLeavesAnEmptyDirectoryAndItsSlotIsReused) {
  ASSERT_TRUE(run(discard_staged_nodes(repository, state1, {alone})).has_value());
  EXPECT_TRUE(children(only).empty());
  EXPECT_EQ(add_file(state1, "again", "y", only), alone);
}

TEST_F(DiscardStagedNodes, ANodeOutsideItsParentsChainIsABrokenHierarchy) {
  ASSERT_TRUE(run(discard_staged_nodes(repository, state1, {})).has_value());
  // Cut the node out once; a second discard finds it in no chain any more.
  ASSERT_TRUE(run(discard_staged_nodes(repository, state1, {chain[1]})).has_value());
  Node record = node_of(state1, chain[0]);
  ASSERT_EQ(record.sibling, chain[2]);
  const NodeId stray = add_file(state1, "stray", "z", dir);
  auto block = run(get_node_block(state1, *states, node_block_of(stray))).value();
  // Point the stray node's parent at `only` without putting it into that chain.
  change_node_block(*state1, block, node_block_of(stray), [&](NodeBlockData& data) {
    Node n = data.node(node_slot_of(stray));
    n.parent = only;
    data.set_node(node_slot_of(stray), n);
  });
  auto refused = run(discard_staged_nodes(repository, state1, {stray}));
  ASSERT_FALSE(refused.has_value());
  const std::string text = error_set::traced_to_string(refused.error());
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_NE(text.find("Discard hierarchy broken: node " + std::to_string(stray)), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to discard node"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::revision::testing
