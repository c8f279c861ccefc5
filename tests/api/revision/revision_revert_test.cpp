// The revert operations through their exports, over a repository with a short line of revisions and
// a stand-in three-way difference: a clean revert is committed with the caller's message and names
// the reverted revision; one left pending by `no_commit` refuses resolve and unresolve (no conflict),
// restarts, and is abandoned by abort; refusals come before the revert's begin event.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "revision/branch/branch_diff.h"
#include "revision/merge/pending_merge.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_flags.h"
#include "revision/state/create_node.h"
#include "revision/state/node_marks.h"
#include "revision/state/store_state.h"
#include "revision_fixture.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// Each test starts from a branch of two revisions, where second_ adds b.txt on top of first_. The
// three-way diff is replaced by a function that records which revisions it is asked to compare and
// finds no differences, so a test can check the comparison a revert requests, and no revert here
// meets a conflict. The helpers read the result back from the repository through its staged and
// current anchors, not from the events.
class RevisionRevert : public RevisionQueryTest {
 protected:
  // The last argument of commit is the revision number, so second_ is number 2, which the begin
  // event must later report.
  void SetUp() override {
    RevisionQueryTest::SetUp();
    first_ = commit({{{"a.txt", 3}}, {{"message", "first"}}}, {}, 1);
    second_ = commit({{{"a.txt", 3}, {"b.txt", 4}}, {{"message", "second"}}}, first_, 2);
    revision::install_three_way_diff([this](revision::RepositoryRef, revision::BranchDiffSender, base::Address base,
                                            base::Address source, base::Address target, revision::ThreeWayDiffOptions)
                                         -> asio::awaitable<revision::BranchResult<void>> {
      // Returning success without using the sender means an empty difference: the merge has
      // nothing to apply and nothing to conflict with.
      asked_.push_back({base, source, target});
      co_return revision::BranchResult<void>{};
    });
  }
  // The installed function captures this fixture, so it has to be removed before the fixture is
  // destroyed; otherwise a later diff would write to a dead asked_.
  void TearDown() override { revision::install_three_way_diff(nullptr); }

  // Runs one revert with its own argument records. The records only view the two strings, which is
  // enough because the call finishes before the caller's strings, temporaries included, go away.
  int32_t revert_call(QueryHost& host, const std::string& revision, const std::string& message, uint8_t no_commit,
                      uint8_t dry_run = 0) {
    auto record = common();
    // The dry run is a setting of the common record, while no_commit belongs to the revert's own
    // arguments.
    record.dry_run = dry_run;
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    args.no_commit = no_commit;
    return vesk_revision_revert(&record, &args, &host, &QueryHost::callback);
  }

  // The state the staged anchor names, or none.
  std::optional<revision::StateRef> staged_state() {
    // Stays empty when the anchor fails to load, when no anchor is staged and when its state
    // cannot be read, so callers cannot tell these cases apart.
    std::optional<revision::StateRef> staged;
    with_repository([&](revision::RepositoryRef repository) {
      auto anchor = revision::testing::run(revision::load_staged_anchor(repository));
      // The first check is for a failed load, the second for a load that succeeded and found no
      // staged anchor.
      if (!anchor || !*anchor) return;
      auto state = revision::testing::run(revision::deserialize_state(**anchor, *revision::repository_states(repository)));
      if (state) staged = *state;
    });
    return staged;
  }
  // The kind of merge is recorded in the staged state itself, so without a staged state the answer
  // is None.
  revision::PendingMergeKind pending_kind() {
    auto staged = staged_state();
    return staged ? revision::pending_merge_kind(**staged) : revision::PendingMergeKind::None;
  }
  revision::Anchor current_anchor() {
    revision::Anchor anchor;
    with_repository([&](revision::RepositoryRef repository) {
      auto loaded = revision::testing::run(revision::load_current_anchor(repository));
      // A failed assertion leaves only the lambda; the method then returns a default anchor and
      // the test is marked as failed.
      ASSERT_TRUE(loaded.has_value());
      anchor = *loaded;
    });
    return anchor;
  }
  static size_t count_of(const std::vector<uint32_t>& types, uint32_t type) {
    return size_t(std::count(types.begin(), types.end(), type));
  }

  base::Address first_, second_;
  // One entry for each diff requested, as base, source and target, in the order of the calls.
  std::vector<std::array<base::Address, 3>> asked_;
};

std::string hex_of(const base::Address& address) { return base::address32_to_hex_string(address); }

TEST_F(RevisionRevert, ACleanRevertIsCommittedWithItsMessageAndOrigin) {
  QueryHost host;
  ASSERT_EQ(revert_call(host, hex_of(second_), "undo second", 0), 0) << host.result_text();
  ASSERT_EQ(asked_.size(), 1u);
  // Undoing second_ is a merge with second_ as the base and its parent first_ as the source. The
  // target is second_ too, so that side has no edits of its own and the step from second_ back to
  // first_, which drops b.txt, could apply without competition.
  EXPECT_EQ(asked_[0], (std::array<base::Address, 3>{second_, first_, second_}));

  const auto types = host.types();
  // Gives the index of the first event of a type, or the length of the list when there is none.
  // The counts asserted next rule out the second case, so the order checks compare real positions.
  auto position = [&](uint32_t type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
  ASSERT_EQ(count_of(types, VESK_EVENT_REVISION_REVERT_BEGIN), 1u);
  ASSERT_EQ(count_of(types, VESK_EVENT_REVISION_REVERT_APPLIED), 1u);
  ASSERT_EQ(count_of(types, VESK_EVENT_REVISION_COMMITTED), 1u);
  EXPECT_LT(position(VESK_EVENT_REVISION_REVERT_BEGIN), position(VESK_EVENT_REVISION_REVERT_APPLIED));
  EXPECT_LT(position(VESK_EVENT_REVISION_REVERT_APPLIED), position(VESK_EVENT_REVISION_COMMITTED));
  EXPECT_EQ(count_of(types, VESK_EVENT_REVERT_CONFLICT), 0u);
  // Taking element 0 relies on the assertion above that exactly one such event arrived.
  const auto begin = host.data_of<VeskRevisionRevertBeginEventData>(VESK_EVENT_REVISION_REVERT_BEGIN)[0];
  EXPECT_EQ(id_of(begin.branch), kBranch);
  EXPECT_EQ(address_of(begin.revision), second_);
  EXPECT_EQ(begin.revision_number, 2u);
  EXPECT_EQ(host.data_of<VeskRevisionRevertAppliedEventData>(VESK_EVENT_REVISION_REVERT_APPLIED)[0].conflicts, 0);

  // The new revision stands on the reverted one and records it; nothing is pending any more.
  const revision::Anchor now = current_anchor();
  ASSERT_NE(now.address, second_);
  with_repository([&](revision::RepositoryRef repository) {
    auto states = revision::repository_states(repository);
    auto state = revision::testing::run(revision::deserialize_state(now.address, *states));
    ASSERT_TRUE(state.has_value());
    // The revert adds a revision and removes none: second_ remains in the history as the parent.
    EXPECT_EQ(revision::state_parent(**state), second_);
    // The state holds only the address of its metadata; the message and the origin are in a blob
    // loaded from the object store.
    auto blob = revision::testing::run(revision::load_metadata_blob(states->objects(),
                                                                    revision::state_metadata_address(**state)));
    ASSERT_TRUE(blob.has_value());
    auto from = revision::metadata_blob_get_address(*blob, "reverted-from");
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(*from, second_);
    auto message = revision::metadata_blob_get_str(*blob, "message");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "undo second");
  });
  EXPECT_EQ(pending_kind(), revision::PendingMergeKind::None);
}

TEST_F(RevisionRevert, NoCommitOrADryRunLeavesTheRevertPending) {
  // The first pass sets no_commit to 2, showing that values other than 1 also count as set. The
  // second leaves it at 0 and asks for a dry run, which still stages the pending revert.
  for (const auto& [no_commit, dry_run] : {std::pair<uint8_t, uint8_t>{2, 0}, {0, 1}}) {
    SCOPED_TRACE(int(no_commit));
    QueryHost host;
    ASSERT_EQ(revert_call(host, hex_of(second_), "kept", no_commit, dry_run), 0) << host.result_text();
    const auto types = host.types();
    EXPECT_EQ(count_of(types, VESK_EVENT_REVISION_REVERT_APPLIED), 1u);
    // The commit is not even begun, and the current anchor stays on second_; only the staged
    // anchor changes.
    EXPECT_EQ(count_of(types, VESK_EVENT_COMMIT_BEGIN), 0u);
    EXPECT_EQ(count_of(types, VESK_EVENT_REVISION_COMMITTED), 0u);
    EXPECT_EQ(current_anchor().address, second_);
    EXPECT_EQ(pending_kind(), revision::PendingMergeKind::Revert);

    // A second revert is refused while this one is pending.
    QueryHost again;
    EXPECT_EQ(revert_call(again, hex_of(first_), "", 0), -1);
    EXPECT_EQ(again.result_text(), "A merge is already in progress");

    QueryHost abort;
    // A new record, so the dry_run that revert_call set in its own copy does not reach the abort.
    // The abort must succeed for the next pass, whose revert would otherwise be refused as already
    // in progress.
    auto record = common();
    ASSERT_EQ(vesk_revision_revert_abort(&record, nullptr, &abort, &QueryHost::callback), 0) << abort.result_text();
    EXPECT_EQ(count_of(abort.types(), VESK_EVENT_MERGE_ABORT_FIRST), 1u);
    EXPECT_EQ(count_of(abort.types(), VESK_EVENT_MERGE_ABORT_LAST), 1u);
    EXPECT_EQ(pending_kind(), revision::PendingMergeKind::None);
  }
}

TEST_F(RevisionRevert, ThePendingRevertWithoutConflictsRefusesResolveAndUnresolveAndRestarts) {
  QueryHost host;
  ASSERT_EQ(revert_call(host, hex_of(second_), "", 1), 0) << host.result_text();
  const std::string path = "b.txt";
  // The three argument records below share this array, which views path, so both must outlive all
  // three calls.
  VeskStringView views[] = {view(path)};
  auto record = common();

  QueryHost resolve;
  const VeskRevisionRevertResolveArgs resolve_args{{views, 1}};
  EXPECT_EQ(vesk_revision_revert_resolve(&record, &resolve_args, &resolve, &QueryHost::callback), -1);
  EXPECT_EQ(resolve.result_text(), "No conflict to resolve");

  QueryHost unresolve;
  const VeskRevisionRevertUnresolveArgs unresolve_args{{views, 1}};
  EXPECT_EQ(vesk_revision_revert_unresolve(&record, &unresolve_args, &unresolve, &QueryHost::callback), -1);
  EXPECT_EQ(unresolve.result_text(), "No conflict to unresolve");

  // Forgets the comparison made by the first revert, so the count of one below belongs to the
  // restart alone.
  asked_.clear();
  QueryHost restart;
  const VeskRevisionRevertRestartArgs restart_args{{views, 1}};
  ASSERT_EQ(vesk_revision_revert_restart(&record, &restart_args, &restart, &QueryHost::callback), 0)
      << restart.result_text();
  ASSERT_EQ(asked_.size(), 1u);
  // The restart compares the same three revisions as the original revert, although it was given a
  // path.
  EXPECT_EQ(asked_[0], (std::array<base::Address, 3>{second_, first_, second_}));
  EXPECT_EQ(pending_kind(), revision::PendingMergeKind::Revert);
}

TEST_F(RevisionRevert, WithoutAPendingRevertTheResolutionOperationsRefuse) {
  auto record = common();
  const VeskRevisionRevertResolveArgs resolve_args{};
  const VeskRevisionRevertUnresolveArgs unresolve_args{};
  const VeskRevisionRevertRestartArgs restart_args{};
  const VeskRevisionRevertResolveMineArgs mine_args{};
  const VeskRevisionRevertResolveTheirsArgs theirs_args{};
  // Each call has its own host, so each refusal text can be checked separately.
  QueryHost abort, resolve, unresolve, restart, mine, theirs;
  EXPECT_EQ(vesk_revision_revert_abort(&record, nullptr, &abort, &QueryHost::callback), -1);
  EXPECT_EQ(vesk_revision_revert_resolve(&record, &resolve_args, &resolve, &QueryHost::callback), -1);
  EXPECT_EQ(vesk_revision_revert_unresolve(&record, &unresolve_args, &unresolve, &QueryHost::callback), -1);
  EXPECT_EQ(vesk_revision_revert_restart(&record, &restart_args, &restart, &QueryHost::callback), -1);
  EXPECT_EQ(vesk_revision_revert_resolve_mine(&record, &mine_args, &mine, &QueryHost::callback), -1);
  EXPECT_EQ(vesk_revision_revert_resolve_theirs(&record, &theirs_args, &theirs, &QueryHost::callback), -1);
  for (QueryHost* host : {&abort, &resolve, &unresolve, &restart, &mine, &theirs}) {
    EXPECT_EQ(host->result_text(), "No merge is in progress");
  }
  // The abort is refused before it sends its first event.
  EXPECT_EQ(count_of(abort.types(), VESK_EVENT_MERGE_ABORT_FIRST), 0u);
}

TEST_F(RevisionRevert, RefusalsComeBeforeTheBeginEvent) {
  QueryHost unknown;
  EXPECT_NE(revert_call(unknown, "no-such-branch@7", "", 0), 0);
  EXPECT_EQ(count_of(unknown.types(), VESK_EVENT_REVISION_REVERT_BEGIN), 0u);
  // An unknown revision is refused before any comparison is requested.
  EXPECT_TRUE(asked_.empty());

  // Something staged: the revert refuses to merge over it.
  std::ofstream(root() / "c.txt", std::ios::binary) << "gamma";
  with_repository([&](revision::RepositoryRef repository) {
    auto states = revision::repository_states(repository);
    auto state = revision::testing::run(revision::deserialize_state(second_, *states));
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(revision::testing::run(revision::load_tree(*state, *states)).has_value());
    // Turns the loaded copy of second_ into a child of second_, with number 0 in place of 2, so
    // that it can be staged as work on top of the current revision.
    revision::set_state_parent(**state, second_);
    revision::set_state_revision_number(**state, 0);
    auto node = revision::testing::run(revision::create_node(*state, *states, file_node("c.txt", 5), "c.txt", 0));
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(revision::testing::run(revision::set_node_staged_flags(*state, *states, *node,
                                                                       revision::node_flags::StagedAdd, false))
                    .has_value());
    // Storing comes before the anchor because it yields the address that the staged anchor has to
    // name.
    auto stored = revision::testing::run(revision::store_revision_state(*state, states));
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(revision::testing::run(revision::store_staged_anchor(repository, *stored)).has_value());
  });
  QueryHost staged;
  EXPECT_EQ(revert_call(staged, hex_of(second_), "", 0), -1);
  // An ordinary staged change gets a different refusal from a pending revert, which is reported as
  // a merge already in progress.
  EXPECT_EQ(staged.result_text(), "Cannot merge with staged state");
  EXPECT_EQ(count_of(staged.types(), VESK_EVENT_REVISION_REVERT_BEGIN), 0u);
}

TEST_F(RevisionRevert, WithoutARepositoryDirectoryEveryOperationEndsWithCode45) {
  // Nothing creates this directory. The revision text is valid, so the code 45 comes from the
  // missing repository and not from a bad argument.
  const std::string missing = (root() / "nowhere").string();
  auto record = common(&missing);
  const std::string revision = hex_of(second_);
  VeskRevisionRevertArgs revert_args{};
  revert_args.revision = view(revision);
  const VeskRevisionRevertResolveArgs resolve_args{};
  const VeskRevisionRevertUnresolveArgs unresolve_args{};
  const VeskRevisionRevertRestartArgs restart_args{};
  QueryHost host;
  EXPECT_EQ(vesk_revision_revert(&record, &revert_args, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_revert_abort(&record, nullptr, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_revert_resolve(&record, &resolve_args, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_revert_unresolve(&record, &unresolve_args, &host, &QueryHost::callback), 45);
  EXPECT_EQ(vesk_revision_revert_restart(&record, &restart_args, &host, &QueryHost::callback), 45);
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace vesk::api::testing
