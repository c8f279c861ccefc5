// Listing the children of a directory of an open revision tree: the header event naming the state
// listed, one event per child in chain order, links followed into other repositories' revisions up
// to eight in a row, and the refusals of nodes that are not directories.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/revision_tree/tree_fixture.h"

namespace vesk::api::testing {
namespace {

using revision::kNoNode;
using revision::NodeId;

class TreeChildren : public TreeTest {
 protected:
  void TearDown() override {
    for (uint64_t tree : trees_) close(tree);
    TreeTest::TearDown();
  }

  uint64_t loaded(const base::Id16& repository, const base::Address& revision) {
    const uint64_t tree = load(repository, revision);
    EXPECT_NE(tree, 0u);
    trees_.push_back(tree);
    return tree;
  }

  int32_t list(uint64_t tree, NodeId parent, Host& host) {
    VeskCommonArgs common{};
    VeskRevisionTreeListChildrenArgs args{21, VeskRevisionTree{tree}, parent, {}};
    return vesk_revision_tree_list_children(&common, &args, &host, &Host::callback);
  }

  // A chain of `links` link nodes, each the root child "next" of its repository (ids 10, 11, ...),
  // the last mounting a directory "end" with one file, whose id goes to `end_dir`. Returns the
  // revision where the chain starts.
  base::Address link_chain(int links, NodeId* end_dir) {
    StateBuilder last = builder(repository_id(uint8_t(10 + links)));
    const NodeId end = last.add(directory_node("end"), "end");
    last.add(file_node("leaf.txt", 3), "leaf.txt", end);
    *end_dir = end;
    base::Address target = last.store();
    NodeId mounted = end;
    for (int i = links - 1; i >= 0; --i) {
      StateBuilder hop = builder(repository_id(uint8_t(10 + i)));
      const NodeId next = hop.add(link_node("next", repository_id(uint8_t(11 + i)), target, mounted), "next");
      target = hop.store();
      mounted = next;
    }
    return target;
  }

  // The node of the chain's first link in the tree.
  NodeId first_link(uint64_t tree) {
    Host probe;
    VeskCommonArgs common{};
    const std::string path = "next";
    VeskRevisionTreeResolvePathArgs resolve{1, VeskRevisionTree{tree}, {path.data(), path.size()}};
    EXPECT_EQ(vesk_revision_tree_resolve_path(&common, &resolve, &probe, &Host::callback), 0);
    auto found = probe.data_of<VeskRevisionTreeResolvePathEventData>(VESK_EVENT_REVISION_TREE_RESOLVE_PATH);
    return found.empty() ? kNoNode : found[0].node_id;
  }

  std::vector<uint64_t> trees_;
};

TEST_F(TreeChildren, ListsEveryChildOfADirectoryAfterTheHeader) {
  StateBuilder builder_1 = builder(repository_id(1));
  const NodeId src = builder_1.add(directory_node("src"), "src");
  const NodeId main = builder_1.add(file_node("main.c", 100, 0600), "main.c", src);
  const NodeId util = builder_1.add(file_node("util.c", 50), "util.c", src);
  const NodeId sub = builder_1.add(directory_node("sub"), "sub", src);
  const NodeId empty = builder_1.add(directory_node("empty"), "empty");
  const base::Address revision = builder_1.store();
  const uint64_t tree = loaded(repository_id(1), revision);

  Host host;
  ASSERT_EQ(list(tree, src, host), 0) << host.result_text();
  const auto types = host.types();
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(types.front(), VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
  auto header = host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].id, 21u);
  EXPECT_EQ(header[0].status, 0u);
  EXPECT_EQ(id_of(header[0].repository), repository_id(1));
  EXPECT_EQ(address_of(header[0].revision), revision);

  auto children = host.data_of<VeskRevisionTreeChildEventData>(VESK_EVENT_REVISION_TREE_CHILD);
  auto names = host.texts_of(VESK_EVENT_REVISION_TREE_CHILD);
  ASSERT_EQ(children.size(), 3u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"main.c", "sub", "util.c"}));
  for (size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    EXPECT_EQ(child.id, 21u);
    EXPECT_EQ(child.parent_node_id, src);
    EXPECT_EQ(child.name_length, names[i].size());
    EXPECT_EQ(child.status, 0u);
    if (names[i] == "main.c") {
      EXPECT_EQ(child.node_id, main);
      EXPECT_EQ(child.kind, uint32_t(VESK_REVISION_TREE_NODE_FILE));
      EXPECT_EQ(child.mode, 0600);
      EXPECT_EQ(child.size, 100u);
      EXPECT_EQ(id_of(child.address.id), file_node("main.c", 100).address.id);
    } else if (names[i] == "util.c") {
      EXPECT_EQ(child.node_id, util);
    } else {
      EXPECT_EQ(child.node_id, sub);
      EXPECT_EQ(child.kind, uint32_t(VESK_REVISION_TREE_NODE_DIRECTORY));
    }
  }

  Host root;
  ASSERT_EQ(list(tree, 0, root), 0);
  auto top = root.texts_of(VESK_EVENT_REVISION_TREE_CHILD);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"empty", "src"}));

  Host nothing;
  ASSERT_EQ(list(tree, empty, nothing), 0);
  EXPECT_EQ(nothing.types(), (std::vector<uint32_t>{VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN, VESK_EVENT_RESULT,
                                                    VESK_EVENT_END}));
  EXPECT_TRUE(nothing.logged("Executing command: vesk::revision_tree::list_children::list_children"));
}

TEST_F(TreeChildren, RefusesNodesThatAreNotDirectories) {
  StateBuilder builder_1 = builder(repository_id(1));
  const NodeId file = builder_1.add(file_node("a.txt", 1), "a.txt");
  const uint64_t tree = loaded(repository_id(1), builder_1.store());
  struct Case {
    const char* name;
    NodeId node;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no node", kNoNode, "invalid arguments: parent node id is invalid"},
      {"a file", file, "invalid arguments: parent node id is unknown or not a directory"},
      {"beyond the state", 512 * 4000 + 3, "invalid arguments: parent node id is unknown or not a directory"},
  };
  for (const auto& c : cases) {
    Host host;
    EXPECT_EQ(list(tree, c.node, host), 1) << c.name;
    EXPECT_EQ(host.result_text(), c.text) << c.name;
    EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN, VESK_EVENT_RESULT,
                                                   VESK_EVENT_END}))
        << c.name;
    auto header = host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
    EXPECT_EQ(header[0].status, 1u);
    EXPECT_EQ(header[0].id, 21u);
    EXPECT_EQ(address_of(header[0].revision), base::Address{});
  }
}

TEST_F(TreeChildren, FollowsUpToEightLinksIntoTheLinkedRevisions) {
  for (int links : {1, 8}) {
    NodeId end = 0;
    const base::Address start = link_chain(links, &end);
    const uint64_t tree = loaded(repository_id(10), start);
    const NodeId link = first_link(tree);

    Host host;
    ASSERT_EQ(list(tree, link, host), 0) << links << ": " << host.result_text();
    auto header = host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(id_of(header[0].repository), repository_id(uint8_t(10 + links))) << links;
    EXPECT_NE(address_of(header[0].revision), start);
    auto children = host.data_of<VeskRevisionTreeChildEventData>(VESK_EVENT_REVISION_TREE_CHILD);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(host.texts_of(VESK_EVENT_REVISION_TREE_CHILD), std::vector<std::string>{"leaf.txt"});
    EXPECT_EQ(children[0].parent_node_id, end);
  }
}

TEST_F(TreeChildren, RefusesANinthLinkInARow) {
  NodeId end = 0;
  const uint64_t tree = loaded(repository_id(10), link_chain(9, &end));
  const NodeId link = first_link(tree);
  Host host;
  EXPECT_EQ(list(tree, link, host), 1);
  EXPECT_EQ(host.result_text(), "invalid arguments: parent node id resolves through too many links");
  EXPECT_EQ(host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN)[0].status,
            1u);
  EXPECT_TRUE(host.data_of<VeskRevisionTreeChildEventData>(VESK_EVENT_REVISION_TREE_CHILD).empty());
}

TEST_F(TreeChildren, ALinkToARevisionThatCannotBeReadFailsTheListing) {
  base::Address missing;
  missing.bytes.fill(0x5D);
  StateBuilder builder_1 = builder(repository_id(1));
  const NodeId link = builder_1.add(link_node("gone", repository_id(3), missing, 0), "gone");
  const uint64_t tree = loaded(repository_id(1), builder_1.store());
  Host host;
  EXPECT_EQ(list(tree, link, host), -1);
  EXPECT_EQ(host.result_text().rfind("deserialize link target state: ", 0), 0u) << host.result_text();
  auto header = host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].status, 3u);
}

}  // namespace
}  // namespace vesk::api::testing
