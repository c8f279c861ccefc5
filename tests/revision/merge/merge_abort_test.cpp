// Abandoning a pending merge over real stores and a temporary working tree: what the merge added
// leaves the working tree with its conflict side copies, the staged anchor and the carry are
// cleared, the events frame the abort; a dry run and refusals leave everything in place; what a
// status recorded of the working tree's own changes stays as the working tree has it.
#include "revision/merge/merge_abort.h"
#include "revision/merge/merge_abort_links.h"
#include "revision/merge/merge_dirty_tracking.h"

#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

class MergeAbortTest : public MergeTest {
 protected:
  // Current: keep.txt. Staged: keep.txt and the merge's added.txt, with the header flags given.
  base::Address pending(uint32_t header_flags) {
    StateRef current = new_empty_state();
    add_file(current, "keep.txt", 0);
    auto current_address = run(store_revision_state(current, states));
    EXPECT_TRUE(current_address.has_value());
    EXPECT_TRUE(run(store_current_anchor(writable, current_address.value_or(base::Address{}))).has_value());
    auto staged = run(deserialize_state(current_address.value_or(base::Address{}), *states));
    EXPECT_TRUE(staged.has_value());
    add_file(*staged, "added.txt", node_flags::StagedMerge);
    (*staged)->header.flags |= header_flags;
    write_file("keep.txt", "kept\n");
    write_file("added.txt", "merged in\n");
    write_file("added.txt~mine", "m");
    write_file("added.txt~theirs", "t");
    return store_staged(*staged);
  }
  bool exists(std::string_view path) const { return std::filesystem::exists(tree.path() / path); }
};

TEST_F(MergeAbortTest, TakesBackWhatTheMergeAddedAndClearsTheMerge) {
  const base::Address staged = pending(0x4);
  mutable_store->put(repository_id, merge_dirty_tracking_key(), address_of(0xEE).bytes);

  auto aborted = run(abort_merge_with_links(writable, std::nullopt, false, false));
  ASSERT_TRUE(aborted.has_value()) << describe(aborted);
  EXPECT_FALSE(exists("added.txt"));
  EXPECT_FALSE(exists("added.txt~mine"));
  EXPECT_FALSE(exists("added.txt~theirs"));
  EXPECT_TRUE(exists("keep.txt"));
  EXPECT_EQ(staged_anchor(), base::Address{});
  EXPECT_EQ(mutable_store->raw(repository_id, merge_dirty_tracking_key()), storage::MutableValue{});
  std::vector<uint32_t> framing;
  for (uint32_t type : event_types()) {
    if (type == VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN || type == VESK_EVENT_BRANCH_MERGE_ABORT_END) framing.push_back(type);
  }
  EXPECT_EQ(framing, (std::vector<uint32_t>{VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN, VESK_EVENT_BRANCH_MERGE_ABORT_END}));
  EXPECT_NE(staged, base::Address{});
}

TEST_F(MergeAbortTest, DryRunReportsTheAbortAndChangesNothing) {
  const base::Address staged = pending(0x4);
  mutable_store->put(repository_id, merge_dirty_tracking_key(), address_of(0xEE).bytes);
  ASSERT_TRUE(run(abort_merge(writable, PendingMergeKind::Merge, true)).has_value());
  EXPECT_TRUE(exists("added.txt"));
  EXPECT_TRUE(exists("added.txt~mine"));
  EXPECT_TRUE(exists("added.txt~theirs"));
  EXPECT_EQ(staged_anchor(), staged) << "the merge stays pending";
  EXPECT_EQ(mutable_store->raw(repository_id, merge_dirty_tracking_key()), storage::MutableValue(address_of(0xEE).bytes));
  std::vector<uint32_t> framing;
  for (uint32_t type : event_types()) {
    if (type == VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN || type == VESK_EVENT_BRANCH_MERGE_ABORT_END) framing.push_back(type);
  }
  EXPECT_EQ(framing, (std::vector<uint32_t>{VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN, VESK_EVENT_BRANCH_MERGE_ABORT_END}));
}

TEST_F(MergeAbortTest, RefusalsChangeNothing) {
  struct Case {
    uint32_t header_flags;
    bool ignore_links;
    std::string message;
  };
  const Case cases[] = {
      {0x0, false, "No merge is in progress"},
      {0x10, false, "Invalid merge type"},
      {0x0, true, "No merge is in progress"},
  };
  for (const Case& c : cases) {
    const base::Address staged = pending(c.header_flags);
    auto aborted = run(abort_merge_with_links(writable, std::nullopt, c.ignore_links, false));
    EXPECT_EQ(failure_text(aborted), c.message);
    EXPECT_EQ(staged_anchor(), staged);
    EXPECT_TRUE(exists("added.txt"));
    EXPECT_TRUE(exists("added.txt~mine"));
  }
}

// A directory the user removed, or replaced by a file, is recorded by a status as a deleted
// directory whose tracked files the staged state no longer holds: those files are the working
// tree's own change too, and the abort neither writes them back nor refuses over the file.
TEST_F(MergeAbortTest, KeepsADirectoryTheWorkingTreeRemovedOrReplacedByAFile) {
  struct Case {
    const char* label;
    bool replaced_by_file;
  };
  for (const Case& c : {Case{"removed", false}, Case{"replaced by a file", true}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(tree.path() / "gone");
    Node inner = file_record("inner.txt", 6);
    inner.address = content_of("inner\n");
    StateRef current = new_empty_state();
    add_file(current, "keep.txt", 0);
    run(create_node(current, *states, inner, "inner.txt", add_directory(current, "gone")));
    auto current_address = run(store_revision_state(current, states));
    ASSERT_TRUE(current_address.has_value());
    ASSERT_TRUE(run(store_current_anchor(writable, *current_address)).has_value());
    StateRef staged = new_empty_state();
    add_file(staged, "keep.txt", 0);
    add_directory(staged, "gone", node_flags::DirtyDelete);
    add_file(staged, "added.txt", node_flags::StagedMerge);
    staged->header.flags |= 0x4;
    store_staged(staged);
    write_file("keep.txt", "kept\n");
    write_file("added.txt", "merged in\n");
    if (c.replaced_by_file) write_file("gone", "mine\n");

    auto aborted = run(abort_merge(writable, PendingMergeKind::Merge, false));
    ASSERT_TRUE(aborted.has_value()) << describe(aborted);
    EXPECT_FALSE(exists("added.txt"));
    EXPECT_FALSE(exists("gone/inner.txt"));
    EXPECT_EQ(std::filesystem::is_regular_file(tree.path() / "gone"), c.replaced_by_file);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
