// Revision sync over real stores and a temporary working tree: two revisions of one branch, the
// working copy on the first; the sync writes the second into the working tree, records it, and
// frames the run with events 176 and 179. Offline throughout, so the target is the local latest
// or the revision named.
#include "revision/sync/revision_sync.h"

#include "revision/sync/sync_target.h"
#include "sync_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;
using RevisionSync = SyncTest;

// Each test starts with the working copy on the first revision and the second as the local latest,
// runs `sync` with some option or obstacle, and looks at three results: the files on disk, the
// recorded current revision and the events sent. A begin event tells that a target was chosen. An
// end event follows a completed change or a dry run, but neither a failure nor a run that finds
// the target already current. Events add up over a test, so later checks count the earlier runs
// too.
TEST_F(RevisionSync, MovesTheWorkingCopyToTheLocalLatestAndRecordsIt) {
  auto synced = sync();
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("a.txt")), "two");
  EXPECT_EQ(read_text(at("b.txt")), "bee");
  EXPECT_EQ(read_text(at("keep.txt")), "same");
  EXPECT_EQ(current(), second);

  const SyncEvents sent = sync_events();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(sent.begins.size(), 1u);
  const auto& begin = sent.begins[0];
  EXPECT_EQ(address_of(begin.current_revision.bytes), first);
  EXPECT_EQ(begin.current_revision_number, 1u);
  EXPECT_EQ(address_of(begin.target_revision.bytes), second);
  EXPECT_EQ(begin.target_revision_number, 2u);
  EXPECT_EQ(begin.target_is_local, 1);
  EXPECT_EQ(begin.target_is_branch_latest, 0) << "the branch metadata cannot be read";
  // Without readable metadata the branch is named by its id in hex.
  EXPECT_EQ(sent.begin_names[0], base::id16_to_hex_string(branch));
  EXPECT_EQ(std::memcmp(begin.branch.bytes, branch.bytes.data(), 16), 0);
  ASSERT_EQ(sent.ends.size(), 1u);
  EXPECT_EQ(address_of(sent.ends[0].revision.bytes), second);
  EXPECT_EQ(sent.ends[0].revision_number, 2u);
  EXPECT_EQ(sent.ends[0].merge_pending, 0);
}

// A sync that leaves the working copy on its branch names nobody; one that moves it onto another
// branch names the other working copies on that branch, and a dry run names nobody.
TEST_F(RevisionSync, NamesTheOtherWorkingCopiesOnlyWhenItMovesOntoAnotherBranch) {
  base::Id16 feature;
  feature.bytes.fill(0x5E);
  // Registers a second working copy on the branch this one will move to later, so there is
  // somebody to name.
  const auto [other_id, other_path] = register_other_instance(feature);
  ASSERT_TRUE(sync().has_value());
  EXPECT_TRUE(sync_events().branch_instances.empty()) << "the working copy stayed on its branch";

  // Follows the second revision but lies on the other branch, so syncing to it changes the branch
  // of the working copy.
  const base::Address elsewhere = store_revision({{"a.txt", "feature"}}, second, 3, feature);
  SyncOptions dry;
  dry.revision = base::address32_to_hex_string(elsewhere);
  dry.dry_run = true;
  // The dry run comes before the real one, while the working copy is still on its old branch;
  // afterwards there would be no move left to report.
  ASSERT_TRUE(sync(dry).has_value());
  EXPECT_TRUE(sync_events().branch_instances.empty());

  // Copies the options and turns off only `dry_run`, so the named working copies below are due to
  // that difference alone.
  SyncOptions onto = dry;
  onto.dry_run = false;
  auto synced = sync(onto);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  const SyncEvents sent = sync_events();
  ASSERT_EQ(sent.branch_instances.size(), 1u);
  EXPECT_EQ(sent.branch_instances[0].first, feature);
  // The list holds the other working copy alone; the one that is moving is not named.
  ASSERT_EQ(sent.branch_instances[0].second.size(), 1u);
  EXPECT_EQ(sent.branch_instances[0].second[0], std::make_pair(other_id, other_path));
}

TEST_F(RevisionSync, AtTheTargetAlreadyOnlyResetWritesAgain) {
  ASSERT_TRUE(sync().has_value());
  std::ofstream(at("a.txt"), std::ios::binary) << "local edit";

  auto again = sync();
  ASSERT_TRUE(again.has_value()) << failure(again);
  EXPECT_EQ(read_text(at("a.txt")), "local edit") << "nothing is written when the target is current";
  // The second run still chose a target and announced it, which is why begins and ends no longer
  // match in number.
  EXPECT_EQ(sync_events().begins.size(), 2u);
  EXPECT_EQ(sync_events().ends.size(), 1u) << "no end event without a change";

  SyncOptions reset;
  reset.reset = true;
  auto resetting = sync(reset);
  ASSERT_TRUE(resetting.has_value()) << failure(resetting);
  EXPECT_EQ(read_text(at("a.txt")), "two") << "reset brings the working tree back to the target";
  // Two ends for three runs: the first sync and the reset.
  EXPECT_EQ(sync_events().ends.size(), 2u);
}

TEST_F(RevisionSync, AStagedChangeIsRefusedUnlessForcedOrReset) {
  // Builds a staged state with one new file, stores it and points the staged anchor at it. The
  // order is fixed, as the anchor takes the stored state's address.
  StateRef staged = new_empty_state();
  Node record = stored_file("s.txt", "x");
  // The flag is what marks the record as staged.
  record.flags |= node_flags::Staged;
  add_node(staged, record, "s.txt", kRootNode);
  auto address = run(store_revision_state(staged, states));
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(run(store_staged_anchor(repository, *address)).has_value());

  auto refused = sync();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::InvalidArguments);
  EXPECT_NE(failure(refused).find("Unable to sync when there is a staged state"), std::string::npos);
  EXPECT_EQ(read_text(at("a.txt")), "one");
  EXPECT_TRUE(sync_events().begins.empty()) << "refused before the target is chosen";

  SyncOptions forced;
  forced.force = true;
  // The refusal stored nothing, so the staged state is still in place and `force` is the only
  // difference.
  auto synced = sync(forced);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(current(), second);
}

TEST_F(RevisionSync, DryRunRecordsNothing) {
  SyncOptions dry;
  dry.dry_run = true;
  auto synced = sync(dry);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("a.txt")), "one");
  EXPECT_FALSE(std::filesystem::exists(at("b.txt")));
  EXPECT_EQ(current(), first);
  ASSERT_EQ(sync_events().ends.size(), 1u);
  // The end event names the revision the sync would have reached, although the current one is
  // still the first.
  EXPECT_EQ(address_of(sync_events().ends[0].revision.bytes), second);
}

TEST_F(RevisionSync, ALocalModificationStopsTheSyncBeforeAnythingIsRecorded) {
  // "mine" matches neither revision's text for this file.
  std::ofstream(at("a.txt"), std::ios::binary) << "mine";
  auto refused = sync();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::LocalModifications) << failure(refused);
  EXPECT_EQ(read_text(at("a.txt")), "mine");
  EXPECT_EQ(current(), first);
  EXPECT_TRUE(sync_events().ends.empty());
}

TEST_F(RevisionSync, ANamedRevisionIsTheTargetEvenWhenOlder) {
  ASSERT_TRUE(sync().has_value());
  SyncOptions back;
  // The target has to be named to go back, since the default is the local latest, which is already
  // current here.
  back.revision = base::address32_to_hex_string(first);
  back.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
  auto synced = sync(back);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("a.txt")), "one");
  // Going back also removes what the newer revision had added.
  EXPECT_FALSE(std::filesystem::exists(at("b.txt")));
  EXPECT_EQ(current(), first);
  EXPECT_EQ(sync_events().begins.back().target_is_local, 1);
}

TEST_F(RevisionSync, RootFilesNarrowTheChangesAndAnUnknownRootTouchesNothing) {
  SyncOptions narrowed;
  // This name is in neither revision, so no set of files can be built from it and the sync fails
  // before it changes anything.
  narrowed.root_files = {"nowhere.txt"};
  auto unknown = sync(narrowed);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().inner.kind(), ErrorKind::FileNotFound) << failure(unknown);
  EXPECT_NE(failure(unknown).find("Failed to resolve dependency set"), std::string::npos);
  EXPECT_EQ(current(), first);

  narrowed.root_files = {"b.txt"};
  auto synced = sync(narrowed);
  ASSERT_TRUE(synced.has_value()) << failure(synced);
  EXPECT_EQ(read_text(at("b.txt")), "bee");
  // `a.txt` differs between the revisions, so without the narrowing it would now read "two".
  EXPECT_EQ(read_text(at("a.txt")), "one") << "a file outside the inclusion set stays";
}

TEST_F(RevisionSync, ABranchWithoutAnyLatestHasNoRemote) {
  // No latest revision is stored for this branch, and offline there is no server to ask, so the
  // sync finds no target.
  base::Id16 other;
  other.bytes.fill(0x43);
  ASSERT_TRUE(run(store_current_anchor_branch(repository, other)).has_value());
  auto synced = sync();
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error().inner.kind(), ErrorKind::NoRemote);
  EXPECT_EQ(read_text(at("a.txt")), "one");
}

TEST_F(RevisionSync, TheContainmentCheckFindsTheCurrentRevisionOnlyInItsOwnLine) {
  // Has the same revision number as `first` but no parent and no place in the line of `second`, so
  // the number alone cannot decide the check.
  const base::Address sibling = store_revision({{"a.txt", "other"}}, base::Address{}, 1);
  auto load = [&](const base::Address& address) { return *run(deserialize_state(address, *states)); };
  // `first` lies in the line that leads to `second`, so moving there loses nothing; the sibling
  // does not.
  EXPECT_TRUE(run(target_contains_current(repository, branch, second, *load(first))));
  EXPECT_FALSE(run(target_contains_current(repository, branch, second, *load(sibling))));
}

}  // namespace
}  // namespace vesk::revision::testing
