// Loading and closing revision trees through the exports: the ids they report, what a failed load
// leaves behind, closing twice, and a tree outliving the storage handle it was loaded through.
#include <gtest/gtest.h>

#include "api/revision_tree/tree_fixture.h"

namespace vesk::api::testing {
namespace {

class TreeLifecycle : public TreeTest {
 protected:
  // A small revision of repository 1.
  base::Address stored_revision() {
    StateBuilder tree = builder(repository_id(1));
    tree.add(file_node("readme.md", 12), "readme.md");
    return tree.store();
  }

  uint64_t info_status(uint64_t tree) {
    Host host;
    VeskCommonArgs common{};
    VeskRevisionTreeInfoArgs args{5, VeskRevisionTree{tree}};
    vesk_revision_tree_info(&common, &args, &host, &Host::callback);
    auto events = host.data_of<VeskRevisionTreeInfoEventData>(VESK_EVENT_REVISION_TREE_INFO);
    return events.size() == 1 ? events[0].status : 99;
  }
};

TEST_F(TreeLifecycle, LoadsReportConsecutiveIdsAndAFailedLoadTakesNone) {
  const base::Address revision = stored_revision();
  const uint64_t first = load(repository_id(1), revision);
  ASSERT_NE(first, 0u);
  int32_t code = 0;
  EXPECT_EQ(load(repository_id(1), revision, &code, /*storage=*/987654), 0u);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(last_text_, "invalid arguments: storage handle is unknown or has been closed");
  const uint64_t second = load(repository_id(1), revision);
  EXPECT_EQ(second, first + 1);

  // The same revision twice: independent handles.
  EXPECT_EQ(close(first), 0);
  EXPECT_EQ(info_status(first), 1u);
  EXPECT_EQ(info_status(second), 0u);
  EXPECT_EQ(close(second), 0);
}

TEST_F(TreeLifecycle, ARevisionThatCannotBeReadIsNotLoaded) {
  base::Address missing;
  missing.bytes.fill(0x3C);
  int32_t code = 0;
  EXPECT_EQ(load(repository_id(1), missing, &code), 0u);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 1);
  EXPECT_FALSE(last_text_.empty());
}

TEST_F(TreeLifecycle, TheZeroRevisionIsTheEmptyTree) {
  const uint64_t tree = load(repository_id(1), base::Address{});
  ASSERT_NE(tree, 0u);
  Host host;
  VeskCommonArgs common{};
  VeskRevisionTreeListChildrenArgs args{3, VeskRevisionTree{tree}, 0, {}};
  EXPECT_EQ(vesk_revision_tree_list_children(&common, &args, &host, &Host::callback), 0);
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN, VESK_EVENT_RESULT,
                                                 VESK_EVENT_END}));
  auto header = host.data_of<VeskRevisionTreeListChildrenEventData>(VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].status, 0u);
  EXPECT_EQ(address_of(header[0].revision), base::Address{});
  EXPECT_EQ(close(tree), 0);
}

TEST_F(TreeLifecycle, ClosingTwiceReportsTheSecondAsUnknown) {
  const uint64_t tree = load(repository_id(1), stored_revision());
  ASSERT_NE(tree, 0u);
  struct Case {
    uint64_t handle;
    int32_t code;
    uint32_t status;
  };
  for (const Case& c : {Case{tree, 0, 0}, Case{tree, 1, 1}, Case{0, 1, 1}, Case{tree + 100000, 1, 1}}) {
    Host host;
    EXPECT_EQ(close(c.handle, host, 41), c.code) << c.handle;
    auto closed = host.data_of<VeskRevisionTreeCloseEventData>(VESK_EVENT_REVISION_TREE_CLOSE);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].id, 41u);
    EXPECT_EQ(closed[0].status, c.status);
    EXPECT_EQ(host.types(),
              (std::vector<uint32_t>{VESK_EVENT_REVISION_TREE_CLOSE, VESK_EVENT_RESULT, VESK_EVENT_END}));
    if (c.code != 0) {
      EXPECT_EQ(host.result_text(), "invalid arguments: revision tree handle is unknown or has been closed");
    }
  }
}

TEST_F(TreeLifecycle, ATreeOutlivesItsStorageHandle) {
  const base::Address revision = stored_revision();
  const uint64_t tree = load(repository_id(1), revision);
  ASSERT_NE(tree, 0u);
  {
    Host host;
    VeskCommonArgs common{};
    VeskStorageCloseArgs args{VeskStore{storage_id_}};
    ASSERT_EQ(vesk_storage_close(&common, &args, &host, &Host::callback), 0);
    storage_id_ = 0;
  }
  // The header was read at load time; what the closed stores still answer is theirs.
  EXPECT_EQ(info_status(tree), 0u);
  Host host;
  EXPECT_EQ(close(tree, host), 0);
  auto closed = host.data_of<VeskRevisionTreeCloseEventData>(VESK_EVENT_REVISION_TREE_CLOSE);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].status, 0u);
}

TEST_F(TreeLifecycle, LoadAndCloseWriteTheirCommandRecords) {
  const base::Address revision = stored_revision();
  Host host;
  VeskCommonArgs common{};
  VeskRevisionTreeLoadArgs args{VeskStore{storage_id_}, c_id(repository_id(1)), c_address(revision)};
  ASSERT_EQ(vesk_revision_tree_load(&common, &args, &host, &Host::callback), 0);
  EXPECT_TRUE(host.logged("Executing command: vesk::revision_tree::load::load"));
  EXPECT_TRUE(host.logged("Finished command: vesk::revision_tree::load::load"));
  auto loaded = host.data_of<VeskRevisionTreeLoadEventData>(VESK_EVENT_REVISION_TREE_LOAD);
  ASSERT_EQ(loaded.size(), 1u);
  Host closing;
  EXPECT_EQ(close(loaded[0].handle.handle_id, closing), 0);
  EXPECT_TRUE(closing.logged("Executing command: vesk::revision_tree::close::close"));
}

}  // namespace
}  // namespace vesk::api::testing
