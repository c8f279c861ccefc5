// Syncing a link's files: the difference between two linked revisions below the mounted directory
// lands at the same relative place below the link path, files edited locally keep their content,
// paths outside the mounted directory never appear, and equal revisions write nothing.
#include "revision/link/link_sync.h"

#include <gtest/gtest.h>

#include "link_update_fixture.h"

namespace vesk::revision::testing {
namespace {

// No test here stores or anchors a host state: the request itself carries the link path, the
// target node and both revisions, so only the linked repository's states and the working tree
// matter.
class LinkSync : public RecordedLinkUpdateScene {
 protected:
  LinkResult<void> sync(NodeId target, const base::Address& from, const base::Address& to) {
    RepositoryRef repository = connected_host();
    RepositoryRef linked = run(connect_repository_remote(repository, linked_id));
    return run(sync_link(repository, LinkSyncRequest{linked, test_path("libs/ext"), target, from, to}));
  }
};

TEST_F(LinkSync, FilesBelowTheLinkMoveToTheNewRevisionAndLocalEditsStay) {
  const base::Address first = store_linked_files(first_files);
  // Taken between the two stores because each store of a revision with a src/ sets src_node again.
  // The id serves for both revisions, since src/ comes first in both file lists.
  const NodeId src = src_node;
  const base::Address second = store_linked_files(second_files);
  write_tree(first_files);
  // The second revision changes this file from "base" to "theirs", so the local edit meets a real
  // incoming change and must win over it.
  tree.write("libs/ext/mine.c", "local edit");

  auto synced = sync(src, first, second);
  ASSERT_TRUE(synced.has_value()) << describe(synced);

  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
  EXPECT_EQ(tree_text("libs/ext/new.c"), "new");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/old.c")));
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/util/u.c")));
  EXPECT_EQ(tree_text("libs/ext/mine.c"), "local edit");
  // docs/ also differs between the revisions. These are the places its files would land if the
  // filter on src/ failed, with the directory name kept or stripped, below the link or beside it.
  for (const char* outside : {"libs/ext/docs", "libs/ext/more", "libs/ext/readme", "docs", "libs/docs"}) {
    EXPECT_FALSE(std::filesystem::exists(in_tree(outside))) << outside;
  }
  EXPECT_TRUE(std::filesystem::exists(in_tree("notes/a.txt")));
}

// With the root as target no leading directory is stripped, so src/lib.c lands at
// libs/ext/src/lib.c and not at libs/ext/lib.c.
TEST_F(LinkSync, AMountedRootPutsEveryPathBelowTheLinkPath) {
  const base::Address first = store_linked_files(first_files);
  const base::Address second = store_linked_files(second_files);
  write_tree(first_files, "");

  auto synced = sync(kRootNode, first, second);
  ASSERT_TRUE(synced.has_value()) << describe(synced);

  EXPECT_EQ(tree_text("libs/ext/src/lib.c"), "int y;");
  EXPECT_EQ(tree_text("libs/ext/docs/readme"), "r2");
  EXPECT_EQ(tree_text("libs/ext/docs/more"), "m");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/src/old.c")));
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/lib.c")));
}

// One file is deleted and one altered beforehand. Neither is restored, which shows that a sync
// applies the difference between revisions and does not repair the tree.
TEST_F(LinkSync, EqualRevisionsWriteNothing) {
  const base::Address first = store_linked_files(first_files);
  const NodeId src = src_node;
  write_tree(first_files);
  std::filesystem::remove(in_tree("libs/ext/lib.c"));
  tree.write("libs/ext/old.c", "changed here");

  auto synced = sync(src, first, first);
  ASSERT_TRUE(synced.has_value()) << describe(synced);

  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/lib.c")));
  EXPECT_EQ(tree_text("libs/ext/old.c"), "changed here");
}

TEST_F(LinkSync, AnUnknownRevisionFailsBeforeAnythingIsWritten) {
  const base::Address first = store_linked_files(first_files);
  const NodeId src = src_node;
  write_tree(first_files);
  // The last case passes equal revisions with a node id that does not exist and still fails, so
  // the target is resolved even when there is no difference to apply.
  const struct {
    const char* name;
    base::Address from, to;
    NodeId target;
    std::string_view context;
  } cases[] = {
      {"unknown new revision", first, address_of(0x99), src, "Failed deserializing state"},
      {"unknown old revision", address_of(0x98), first, src, "Failed deserializing state"},
      {"target node missing", first, first, 4000, "Failed resolving link node"},
  };
  for (const auto& c : cases) {
    auto synced = sync(c.target, c.from, c.to);
    ASSERT_FALSE(synced.has_value()) << c.name;
    EXPECT_TRUE(trace_has(synced.error(), c.context)) << c.name << ": " << describe(synced);
  }
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
}

}  // namespace
}  // namespace vesk::revision::testing
