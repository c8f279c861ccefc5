// Merge start on a repository whose source branch added a file since the common base: the file is
// realized and the merge is committed at once, unless the caller asks for no commit or the call is
// a dry run, which leave the merge staged or nothing written.
#include "revision/merge/merge_start.h"

#include "revision/merge/merge_restart.h"

#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kCurrent = id_of(0x42);
const base::Id16 kSourceBranch = id_of(0x43);

// Fixture with a two-step history: an empty base revision 1 on the current branch, and on the
// source branch revision 2, which adds new.txt. The current anchor stays on the base, so a merge
// has one added file to bring in. commit_own_version() gives the current branch a competing
// new.txt and turns the same merge into a conflict.
class MergeStart : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    // The three-way diff is a hook outside the fixture object: it is installed before any merge
    // runs and taken out again in TearDown, so it does not carry over to other tests.
    install_engine_three_way_diff();
    // The base must be stored first, because its address becomes both the current anchor and the
    // parent of the source revision.
    base_revision = commit(new_empty_state(), 1, {}, kCurrent);
    ASSERT_TRUE(run(store_current_anchor(writable, base_revision)));
    StateRef added = new_empty_state();
    Node record = file_record("new.txt");
    record.address = content_of("hello\n");
    // The size must match the content: "hello\n" is 6 bytes.
    record.size = 6;
    ASSERT_TRUE(run(create_node(added, *states, record, "new.txt", kRootNode)).has_value());
    source_revision = commit(added, 2, base_revision, kSourceBranch);
    ASSERT_TRUE(run(store_branch_head(writable, kSourceBranch, source_revision, true)));
  }
  void TearDown() override {
    install_three_way_diff(nullptr);
    MergeTest::TearDown();
  }

  // Stores a state as a revision of the given branch. The order matters: the metadata blob goes in
  // first because the state holds its address, and the number, parent and metadata address must be
  // set before the state itself is stored. EXPECT is used since ASSERT cannot stand in a function
  // that returns a value; a failed store marks the test failed and yields an empty address.
  base::Address commit(const StateRef& state, uint64_t number, base::Address parent, const base::Id16& branch) {
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent);
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, branch);
    auto stored_blob = run(store_metadata_blob(states->objects(), blob));
    EXPECT_TRUE(stored_blob.has_value());
    set_state_metadata_address(*state, stored_blob.value_or(base::Address{}));
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  // The current branch's own "new.txt", committed on the base and in the working tree; the revision.
  base::Address commit_own_version() {
    // Starting from an empty state is the same as starting from the base, which has no files, so
    // new.txt counts as added on this side too.
    StateRef own = new_empty_state();
    Node record = file_record("new.txt");
    record.address = content_of("mine\n");
    record.size = 5;
    EXPECT_TRUE(run(create_node(own, *states, record, "new.txt", kRootNode)).has_value());
    const base::Address current = commit(own, 2, base_revision, kCurrent);
    EXPECT_TRUE(run(store_current_anchor(writable, current)));
    // The working file gets the committed text, so the merge meets a committed version and not a
    // local edit.
    write_file("new.txt", "mine\n");
    return current;
  }

  base::Address current_revision() {
    auto anchor = run(load_current_anchor(writable));
    // A failed load gives the empty address, which then fails the comparison in the test.
    return anchor ? anchor->address : base::Address{};
  }

  std::string working_text(std::string_view path) {
    // Binary mode keeps line ends as they were written. A file that cannot be opened reads as an
    // empty text.
    std::ifstream in(tree.path() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  base::Address base_revision;
  base::Address source_revision;
};

TEST_F(MergeStart, AMergeWithoutConflictsIsCommittedAtOnce) {
  // The third field asks for no commit and the last for a dry run. Both are false here, so the
  // merge runs through to its commit.
  auto merged = run(start_merge(writable, MergeStartRequest{kSourceBranch, "merge feature", false, {}, false}));
  ASSERT_TRUE(merged.has_value()) << failure_text(merged);
  EXPECT_FALSE(merged->conflicts);
  EXPECT_EQ(working_text("new.txt"), "hello\n");
  const base::Address committed = current_revision();
  // Stops here if the anchor did not move, since the checks below would otherwise examine the base
  // revision.
  ASSERT_NE(committed, base_revision);
  auto state = run(deserialize_state(committed, *states));
  ASSERT_TRUE(state.has_value());
  // The merge commit has two parents: the former current revision as its parent and the source's
  // revision as its merge parent. The committed state must no longer say that a merge is in
  // progress.
  EXPECT_EQ(state_parent(**state), base_revision);
  EXPECT_EQ(state_merge_parent(**state), source_revision);
  EXPECT_FALSE(state_has_merge_in_progress(**state));
}

TEST_F(MergeStart, NoCommitLeavesTheMergeStaged) {
  auto staged_only = run(start_merge(writable, MergeStartRequest{kSourceBranch, "merge feature", true, {}, false}));
  ASSERT_TRUE(staged_only.has_value()) << failure_text(staged_only);
  // The anchor stays on the base while the working tree already has the new file: leaving out the
  // commit does not leave out realizing.
  EXPECT_EQ(current_revision(), base_revision);
  EXPECT_TRUE(state_has_merge_in_progress(*staged_only->staged));
  EXPECT_EQ(working_text("new.txt"), "hello\n");
}

TEST_F(MergeStart, ADryRunCommitsNothing) {
  auto dry = run(start_merge(writable, MergeStartRequest{kSourceBranch, "merge feature", false, {}, true}));
  ASSERT_TRUE(dry.has_value()) << failure_text(dry);
  EXPECT_EQ(current_revision(), base_revision);
}

TEST_F(MergeStart, AConflictLeavesTheMergeStagedWithoutACommit) {
  // Both branches changed "new.txt" since the base: the current branch has its own version.
  const base::Address current = commit_own_version();
  // The request is the one that commits at once in the test without conflicts; the competing
  // new.txt alone keeps the merge staged and the anchor on the branch's own revision.
  auto merged = run(start_merge(writable, MergeStartRequest{kSourceBranch, "merge feature", false, {}, false}));
  ASSERT_TRUE(merged.has_value()) << failure_text(merged);
  EXPECT_TRUE(merged->conflicts);
  EXPECT_EQ(current_revision(), current);
  EXPECT_TRUE(state_has_conflicts(*merged->staged));
  EXPECT_EQ(paths_of(VESK_EVENT_BRANCH_MERGE_CONFLICT), std::vector<std::string>{"new.txt"});
}

TEST_F(MergeStart, MergingIntoTheCurrentRevisionGivesTheCommit) {
  auto merged = run(merge_branch_into_current(writable, kSourceBranch, ""));
  ASSERT_TRUE(merged.has_value()) << failure_text(merged);
  // Without a conflict the returned address is that of the new current revision.
  EXPECT_EQ(*merged, current_revision());
  EXPECT_NE(*merged, base_revision);
}

TEST_F(MergeStart, MergingIntoTheCurrentRevisionWithAConflictGivesTheStagedState) {
  const base::Address current = commit_own_version();
  auto conflicted = run(merge_branch_into_current(writable, kSourceBranch, ""));
  ASSERT_TRUE(conflicted.has_value()) << failure_text(conflicted);
  EXPECT_EQ(current_revision(), current);
  auto staged = run(load_staged_anchor(writable));
  // Two checks are needed: the load may fail, and a load that succeeds may still find no staged
  // anchor.
  ASSERT_TRUE(staged.has_value() && staged->has_value());
  // With a conflict there is no commit to return, so the result is the staged state's address. A
  // caller tells the two outcomes apart by the state behind it, which still has conflicts and a
  // merge in progress.
  EXPECT_EQ(*conflicted, **staged);
  auto state = run(deserialize_state(*conflicted, *states));
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state_has_conflicts(**state));
  EXPECT_TRUE(state_has_merge_in_progress(**state));
}

// Restarting a conflicted path throws the user's edit away: the file holds the merge's conflict
// blocks of both sides again and its node is an unresolved conflict again.
TEST_F(MergeStart, RestartingAConflictWritesItsConflictAgain) {
  commit_own_version();
  auto merged = run(start_merge(writable, MergeStartRequest{kSourceBranch, "merge feature", false, {}, false}));
  ASSERT_TRUE(merged.has_value()) << failure_text(merged);
  ASSERT_TRUE(merged->conflicts);
  // The text the merge wrote is kept as the reference: the restart must bring back exactly these
  // bytes over the edit.
  const std::string conflicted = working_text("new.txt");
  ASSERT_NE(conflicted.find("<<<<<<<"), std::string::npos) << conflicted;
  write_file("new.txt", "edited by hand\n");

  auto restarted = run(restart_pending_merge(writable, {(tree.path() / "new.txt").string()}, false));
  ASSERT_TRUE(restarted.has_value()) << failure_text(restarted);
  const std::string again = working_text("new.txt");
  EXPECT_EQ(again, conflicted);
  EXPECT_NE(again.find("mine"), std::string::npos) << again;
  EXPECT_NE(again.find("hello"), std::string::npos) << again;
  // The resolved value includes the conflict bits, so testing the conflict bits alone would also
  // accept a resolved file. Masking with the larger value and comparing shows that the node is in
  // conflict and not resolved.
  EXPECT_EQ(staged_flags("new.txt") & node_flags::StagedMergeResolved, node_flags::StagedMergeConflict);
}

}  // namespace
}  // namespace vesk::revision::testing
