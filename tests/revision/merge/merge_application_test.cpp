// Applying a computed merge without changes: the staged state is a copy of the target with the
// parents, revision number, flag and metadata key of its kind, and the anchor names it unless the
// call is a dry run. And the dirty-tracking carry: recorded once the changes are realized, never by a
// merge the working tree refuses.
#include "revision/merge/merge_application.h"

#include <filesystem>
#include <functional>
#include <string_view>

#include "revision/merge/merge_dirty_tracking.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

class MergeApplicationTest : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    base_revision = stored_revision(1);
    source_revision = stored_revision(2);
    target_revision = stored_revision(3);
  }
  base::Address stored_revision(uint64_t number) {
    StateRef state = new_empty_state();
    add_file(state, "f" + std::to_string(number) + ".txt", 0);
    set_state_revision_number(*state, number);
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }
  MergeApplicationInput input(PendingMergeKind kind, bool same_branch = false, bool dry_run = false) {
    MergeApplicationInput in;
    in.base = base_revision;
    in.source = source_revision;
    in.target = target_revision;
    in.branch = id_of(0x42);
    in.same_branch = same_branch;
    in.kind = kind;
    in.dry_run = dry_run;
    return in;
  }
  // A file node holding "abc" in a state of its own, and the change that adds it at a path: the
  // incoming side of a merge the tests apply.
  std::function<NodeChange(std::string_view)> incoming_file_adds() {
    StateRef incoming = new_empty_state();
    Node record = file_record("incoming.txt", 3);
    record.address = content_of("abc");
    auto node = run(create_node(incoming, *states, record, "incoming.txt", kRootNode));
    EXPECT_TRUE(node.has_value());
    const NodeId id = node.value_or(NodeId{});
    return [this, incoming, record, id](std::string_view path) {
      NodeChange change;
      change.action = NodeChangeAction::Add;
      change.path = repo_path_from_str(path);
      change.to = NodeChangeState{writable, incoming, record.address, id, node_flags::File};
      return change;
    };
  }
  MetadataBlob metadata_of(const StateRef& state) {
    auto blob = run(load_metadata_blob(states->objects(), state_metadata_address(*state)));
    EXPECT_TRUE(blob.has_value());
    return blob.value_or(MetadataBlob{});
  }

  base::Address base_revision;
  base::Address source_revision;
  base::Address target_revision;
};

TEST_F(MergeApplicationTest, AMergeRecordsBothParentsAndTheTargetBranch) {
  auto applied = run(apply_merge_result(writable, input(PendingMergeKind::Merge)));
  ASSERT_TRUE(applied.has_value()) << describe(applied);
  const StateRef& staged = applied->staged;
  EXPECT_EQ(state_revision_number(*staged), 0u);
  EXPECT_EQ(state_parent(*staged), target_revision);
  EXPECT_EQ(state_merge_parent(*staged), source_revision);
  EXPECT_EQ(pending_merge_kind(*staged), PendingMergeKind::Merge);
  EXPECT_FALSE(state_has_conflicts(*staged));
  const MetadataBlob metadata = metadata_of(staged);
  auto branch = metadata_blob_get_branch(metadata);
  ASSERT_TRUE(branch.has_value());
  EXPECT_EQ(*branch, id_of(0x42));
  EXPECT_EQ(staged_anchor(), applied->staged_address);
}

TEST_F(MergeApplicationTest, KindsDecideParentsFlagsAndKey) {
  struct Case {
    PendingMergeKind kind;
    bool same_branch;
    base::Address parent, merge_parent;
  };
  const Case cases[] = {
      {PendingMergeKind::Merge, true, source_revision, target_revision},
      {PendingMergeKind::CherryPick, false, target_revision, base::Address{}},
      {PendingMergeKind::Revert, false, target_revision, base::Address{}},
  };
  for (const Case& c : cases) {
    auto applied = run(apply_merge_result(writable, input(c.kind, c.same_branch)));
    ASSERT_TRUE(applied.has_value()) << describe(applied);
    EXPECT_EQ(state_parent(*applied->staged), c.parent);
    EXPECT_EQ(state_merge_parent(*applied->staged), c.merge_parent);
    EXPECT_EQ(pending_merge_kind(*applied->staged), c.kind);
  }
  auto reverted = run(apply_merge_result(writable, input(PendingMergeKind::Revert)));
  ASSERT_TRUE(reverted.has_value());
  const MetadataBlob metadata = metadata_of(reverted->staged);
  auto from = metadata_blob_get_address(metadata, "reverted-from");
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(*from, base_revision);
}

TEST_F(MergeApplicationTest, ADryRunStoresTheStateButNotTheAnchorAndNoKindFails) {
  auto applied = run(apply_merge_result(writable, input(PendingMergeKind::Merge, false, true)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(staged_anchor(), base::Address{});
  EXPECT_EQ(failure_text(run(apply_merge_result(writable, input(PendingMergeKind::None)))), "Invalid merge type");
}

// An untracked directory where the merge adds a file refuses the realization before it writes; the
// carry of that refused merge would mark its paths dirty again at the next plain commit.
TEST_F(MergeApplicationTest, TheCarryIsRecordedOnlyOnceTheWorkingTreeLetTheChangesThrough) {
  const NodeChange change = incoming_file_adds()("x.txt");
  auto with_change_and_carry = [&] {
    MergeApplicationInput in = input(PendingMergeKind::Revert);
    in.changes = {change};
    in.carry = MergeDirtyTrackingCarry{target_revision, base::Address{}, {"x.txt/kept.txt"}};
    return in;
  };
  auto carry_stored = [&] { return mutable_store->raw(repository_id, merge_dirty_tracking_key()).has_value(); };

  write_file("x.txt/kept.txt", "mine\n");
  auto refused = run(apply_merge_result(writable, with_change_and_carry()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(describe(refused), "Local modifications prevent synchronization");
  EXPECT_FALSE(carry_stored());
  EXPECT_EQ(staged_anchor(), base::Address{});
  EXPECT_TRUE(std::filesystem::is_regular_file(tree.path() / "x.txt/kept.txt"));

  std::filesystem::remove_all(tree.path() / "x.txt");
  auto applied = run(apply_merge_result(writable, with_change_and_carry()));
  ASSERT_TRUE(applied.has_value()) << describe(applied);
  EXPECT_TRUE(carry_stored());
  std::ifstream written(tree.path() / "x.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "abc");
}

// A conflict is written at its path and its side copies beside it once the changes are written: a
// file standing where a directory above the conflict goes refuses the merge before anything is.
TEST_F(MergeApplicationTest, AFileAboveAConflictRefusesTheMergeBeforeAnythingIsWritten) {
  const auto file_change = incoming_file_adds();
  MergeApplicationInput in = input(PendingMergeKind::Merge);
  in.changes = {file_change("z.txt")};
  in.conflicts = {{file_change("d/n.txt"), file_change("d/n.txt")}};
  write_file("d", "mine\n");

  auto refused = run(apply_merge_result(writable, std::move(in)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(describe(refused), "Local modifications prevent synchronization");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "z.txt"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tree.path() / "d"));
  EXPECT_EQ(staged_anchor(), base::Address{});
}

}  // namespace
}  // namespace vesk::revision::testing
