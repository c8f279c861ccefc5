// Branch switch and the reset of the working copy's own branch, offline: the working copy on the
// first revision of "main" moves to "topic" (branched from that revision), to a revision of it, or
// only in its records with `bare`; refusals leave everything as it was.
#include "revision/sync/branch_switch.h"

#include "revision/branch/branch_reset.h"
#include "sync_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Runs switch_branch and reset_branch against the local stores and compares what they leave
// behind: the files on disk, the anchor of the working copy and the events the caller received.
// The fixture adds a branch point at `first` and a topic revision with one file of its own, so
// disk and records can be told apart after a switch. The cases share that setup and go through
// switch_to, which keeps the lookup local. Refusal cases read the same three places again to show
// that nothing moved.
class BranchSwitch : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    add_branch("main", branch, {});
    // The stack entry says that topic leaves `branch` at `first`. The case about requested
    // revisions depends on it: `first` is accepted on topic although topic's own history starts
    // later, while `second` is refused.
    add_branch("topic", topic, {{first, branch}});
    // `t.txt` is in this revision but not in `first`, so its presence on disk shows whether the
    // topic tree was really written.
    topic_latest = store_revision({{"a.txt", "one"}, {"keep.txt", "same"}, {"t.txt", "topic"}}, first, 2, topic);
    // A switch without a revision resolves to this head, so it has to be stored before any case
    // runs.
    ASSERT_TRUE(run(store_branch_head(repository, topic, topic_latest, true)).has_value());
  }

  // Without `revision` the switch goes to the branch head. Both `local_only` and the Local head
  // source are set, which is why the events are expected to report `from_remote` as 0.
  Result<void, error_set::CallError> switch_to(std::string name, std::optional<std::string> revision = std::nullopt,
                                               bool bare = false) {
    BranchSwitchRequest request;
    request.branch = std::move(name);
    request.revision = std::move(revision);
    request.local_only = true;
    request.bare = bare;
    request.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
    return run(switch_branch(repository, std::move(request)));
  }

  base::Id16 current_branch() {
    auto anchor = run(load_current_anchor(repository));
    // An anchor that fails to load gives the zero id, which equals neither topic's id nor the one
    // of "empty", so it shows up as a failed comparison.
    return anchor ? anchor->branch : base::Id16{};
  }

  base::Id16 topic = [] {
    base::Id16 id;
    id.bytes.fill(0x44);
    return id;
  }();
  base::Address topic_latest;
};

TEST_F(BranchSwitch, MovesTheWorkingCopyToTheBranchLatest) {
  auto switched = switch_to("topic");
  ASSERT_TRUE(switched.has_value()) << failure(switched);
  EXPECT_EQ(read_text(at("t.txt")), "topic");
  EXPECT_EQ(current(), topic_latest);
  EXPECT_EQ(current_branch(), topic);

  const SyncEvents sent = sync_events();
  // An ASSERT, because the loop below indexes entries 0 and 1 and must not run on a shorter list.
  ASSERT_EQ(sent.switches.size(), 2u) << "events 77 and 78";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent.switch_names[i], "topic");
    // The event carries raw bytes, so ids are compared over 16 bytes and addresses over 32.
    EXPECT_EQ(std::memcmp(sent.switches[i].branch, topic.bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(sent.switches[i].revision, topic_latest.bytes.data(), 32), 0);
    EXPECT_EQ(std::memcmp(sent.switches[i].latest, topic_latest.bytes.data(), 32), 0);
    EXPECT_EQ(sent.switches[i].from_remote, 0u);
  }
  // Begin and end enclose everything else the caller hears, including the events of the sync step
  // inside the switch.
  EXPECT_EQ(sent.types.front(), kBranchSwitchBeginEvent);
  EXPECT_EQ(sent.types.back(), kBranchSwitchEndEvent);
}

// The caller hears of the other working copies on the branch switched to, once, after the switch
// (its sync step stays silent); the working copy itself and copies on other branches are not named.
TEST_F(BranchSwitch, NamesTheOtherWorkingCopiesOnTheBranchOnce) {
  // Registered before the switch, since the switch itself looks for other copies on its target
  // branch.
  const auto [other_id, other_path] = register_other_instance(topic);

  auto switched = switch_to("topic");
  ASSERT_TRUE(switched.has_value()) << failure(switched);
  const SyncEvents sent = sync_events();
  ASSERT_EQ(sent.branch_instances.size(), 1u);
  EXPECT_EQ(sent.branch_instances[0].first, topic);
  ASSERT_EQ(sent.branch_instances[0].second.size(), 1u);
  EXPECT_EQ(sent.branch_instances[0].second[0].first, other_id);
  EXPECT_EQ(sent.branch_instances[0].second[0].second, other_path);

  ASSERT_TRUE(switch_to("main").has_value());
  // The recorded events add up over both switches: one entry from the switch to topic and none
  // from the switch to main leave the size at 1.
  EXPECT_EQ(sync_events().branch_instances.size(), 1u) << "nobody else stands on main";
}

TEST_F(BranchSwitch, ARequestedRevisionMustLieOnTheBranchOrBeItsBranchPoint) {
  // `second` follows `first` on main, past the point where topic leaves, so it does not belong to
  // topic.
  auto foreign = switch_to("topic", base::address32_to_hex_string(second));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_NE(failure(foreign).find("Given revision is not on the target branch"), std::string::npos);
  EXPECT_EQ(current_branch(), branch);
  // The refusal comes before the begin event, so the caller does not see a switch that started and
  // never ended.
  EXPECT_TRUE(sync_events().switches.empty());

  auto at_point = switch_to("topic", base::address32_to_hex_string(first));
  ASSERT_TRUE(at_point.has_value()) << failure(at_point);
  EXPECT_EQ(current(), first);
  EXPECT_EQ(current_branch(), topic);
  // The tree written is that of `first`, although the branch recorded is topic.
  EXPECT_FALSE(std::filesystem::exists(at("t.txt")));
}

TEST_F(BranchSwitch, RefusalsChangeNothing) {
  // The branch gets metadata and a name but no head. The name is therefore found, and the refusal
  // comes from the missing latest revision; the error carries the branch name as its text.
  add_branch("empty", base::Id16{{0x45, 0x45}}, {});
  auto headless = switch_to("empty");
  ASSERT_FALSE(headless.has_value());
  EXPECT_EQ(headless.error().inner.kind(), ErrorKind::BranchNotFound) << failure(headless);
  EXPECT_EQ(headless.error().inner.text(), "empty");

  // Builds the smallest staged state: one file node flagged Staged, stored as a state of its own
  // and then made the staged anchor. That anchor is what blocks the switch.
  StateRef staged = new_empty_state();
  Node record = stored_file("s.txt", "x");
  record.flags |= node_flags::Staged;
  add_node(staged, record, "s.txt", kRootNode);
  auto address = run(store_revision_state(staged, states));
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(run(store_staged_anchor(repository, *address)).has_value());
  auto refused = switch_to("topic");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::InvalidArguments);
  EXPECT_NE(failure(refused).find("Unable to switch branch when there is a staged state"), std::string::npos);
  EXPECT_EQ(current(), first);
  EXPECT_EQ(current_branch(), branch);
  EXPECT_FALSE(std::filesystem::exists(at("t.txt")));
}

TEST_F(BranchSwitch, BareMovesTheRecordsButNotTheWorkingTree) {
  auto switched = switch_to("topic", std::nullopt, true);
  ASSERT_TRUE(switched.has_value()) << failure(switched);
  // Disk and records differ on purpose here: the anchor names topic's latest revision while its
  // file `t.txt` was not written.
  EXPECT_FALSE(std::filesystem::exists(at("t.txt")));
  EXPECT_EQ(current(), topic_latest);
  EXPECT_EQ(current_branch(), topic);
}

TEST_F(BranchSwitch, ResettingTheWorkingCopysBranchBringsTheWorkingTreeAlong) {
  // Moves to the newest revision first, so that the reset has something to take back: `a.txt` goes
  // from "two" to "one" and `b.txt` disappears.
  ASSERT_TRUE(sync().has_value());
  ASSERT_EQ(read_text(at("a.txt")), "two");
  auto reset = run(reset_branch(repository, "", base::address32_to_hex_string(first),
                                RevisionLookup{std::nullopt, HeadSource::Local}));
  ASSERT_TRUE(reset.has_value()) << failure(reset);
  EXPECT_EQ(read_text(at("a.txt")), "one");
  EXPECT_FALSE(std::filesystem::exists(at("b.txt")));
  EXPECT_EQ(current(), first);
  EXPECT_EQ(current_branch(), branch);
  // The stored head has to move along with the working copy. A head that cannot be loaded turns
  // into the zero address and fails the comparison.
  EXPECT_EQ(run(load_branch_head(repository, branch)).value_or(base::Address{}), first);
}

}  // namespace
}  // namespace vesk::revision::testing
