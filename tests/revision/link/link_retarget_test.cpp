// Retargeting a link inside a larger operation: the files below the link path follow the new
// revision, the link node and its entry name it (and the node the mounted directory has there),
// nothing is stored, and moving back the same way restores the files. A revision without the
// mounted directory is refused before any file is written.
#include "revision/link/link_retarget.h"

#include <gtest/gtest.h>

#include "link_update_fixture.h"

namespace vesk::revision::testing {
namespace {

class LinkRetarget : public LinkUpdateScene {
 protected:
  void SetUp() override {
    LinkUpdateScene::SetUp();
    first = store_linked_files(first_files);
    first_src = src_node;
    // docs/ first, so src/ has another node id than in the first revision.
    second = store_linked_files({{"docs/", ""}, {"docs/readme", "r2"}, {"src/", ""}, {"src/lib.c", "int y;"},
                                 {"src/new.c", "new"}, {"src/mine.c", "base"}});
    second_src = src_node;
    current = store_host(host_state(first, first_src, base::Id16{}));
    anchor_current(current);
    write_tree(first_files);
  }

  StateRef open(const base::Address& address) {
    return run(deserialize_state(address, *repository_states(host()))).value();
  }
  FoundLink found(const StateRef& state) {
    auto finding = run(find_link(connected_host(), state, test_path("libs/ext")));
    EXPECT_TRUE(finding.has_value()) << describe(finding);
    return finding.value_or(FoundLink{});
  }
  LinkResult<void> retarget(const StateRef& state, const base::Address& revision, const base::Id16& branch) {
    return run(stage_link_update(connected_host(), state, found(state), test_path("libs/ext"), revision, branch));
  }

  base::Address first, second, current;
  NodeId first_src = kNoNode, second_src = kNoNode;
  base::Id16 branch = id_of(0x77);
};

TEST_F(LinkRetarget, TheLinkAndItsFilesMoveAndMoveBack) {
  ASSERT_NE(first_src, second_src);
  StateRef staged = open(current);
  auto moved = retarget(staged, second, branch);
  ASSERT_TRUE(moved.has_value()) << describe(moved);

  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
  EXPECT_EQ(tree_text("libs/ext/new.c"), "new");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/old.c")));
  auto states = repository_states(host());
  const Node record = run(read_node_in_state(staged, *states, ext)).value();
  EXPECT_EQ(record.address.address, second);
  EXPECT_EQ(record.address.id, linked_id);
  EXPECT_EQ(record.child, second_src) << "the node mounts the directory as the new revision numbers it";
  const auto links = run(load_link_list(staged, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].signature, second);
  EXPECT_EQ(links[0].branch, branch);
  EXPECT_EQ(links[0].local_node, ext);
  EXPECT_FALSE(staged_state().has_value()) << "the caller stores the state";

  auto back = retarget(staged, first, base::Id16{});
  ASSERT_TRUE(back.has_value()) << describe(back);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  EXPECT_EQ(tree_text("libs/ext/old.c"), "old");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/new.c")));
  EXPECT_EQ(run(read_node_in_state(staged, *states, ext)).value().child, first_src);
  EXPECT_EQ(run(load_link_list(staged, *states)).value()[0].signature, first);
}

TEST_F(LinkRetarget, ARevisionWithoutTheMountedDirectoryIsRefusedBeforeAnyFileIsWritten) {
  const base::Address gone = store_linked_files({{"docs/", ""}, {"docs/readme", "r"}});
  StateRef staged = open(current);
  auto moved = retarget(staged, gone, branch);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().inner.kind(), error_set::ErrorKind::InvalidPath) << describe(moved);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  EXPECT_EQ(tree_text("libs/ext/old.c"), "old");
  EXPECT_EQ(run(load_link_list(staged, *repository_states(host()))).value()[0].signature, first);
}

}  // namespace
}  // namespace vesk::revision::testing
