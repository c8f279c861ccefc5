// The staged changes of a working copy that moves to another revision: the staged anchor is
// cleared, and every dirty path of the old staged state, staged with it or not, is marked dirty in
// the state now in effect; a staged state without dirty nodes only loses its anchor; what the move
// wrote over leaves no mark behind.
#include "revision/sync/staged_rebase.h"

#include "revision/state/node_lookup.h"
#include "sync_fixture.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

base::Address rebase_address(uint8_t fill) {
  base::Address address;
  address.bytes.fill(fill);
  return address;
}

class StagedRebase : public SyncTest {
 protected:
  // The state the repository is taken to stand on after its move; the staged states differ from it.
  const base::Address current = rebase_address(0x3C);

  // The current revision's files, with `name` changed on disk and recorded with `flags`.
  base::Address stage(const std::string& name, NodeFlags flags) {
    StateRef staged = new_empty_state();
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{{"a.txt", "one"},
                                                                                    {"keep.txt", "same"}}) {
      Node record = stored_file(file, text);
      if (file == name) record.flags |= flags;
      add_node(staged, record, file, kRootNode);
    }
    std::ofstream(at(name), std::ios::binary) << "changed";
    auto stored = run(store_revision_state(staged, states));
    EXPECT_TRUE(stored.has_value());
    EXPECT_TRUE(run(store_staged_anchor(repository, stored.value_or(base::Address{}))).has_value());
    return stored.value_or(base::Address{});
  }

  std::optional<base::Address> staged_anchor() {
    auto anchor = run(load_staged_anchor(repository));
    if (!anchor || !*anchor || **anchor == base::Address{}) return std::nullopt;
    return **anchor;
  }

  NodeFlags flags_in(const base::Address& state_address, const std::string& path) {
    auto state = run(deserialize_state(state_address, *states));
    EXPECT_TRUE(state.has_value());
    auto link = run(find_node_link(*state, *states, path));
    EXPECT_TRUE(link.has_value());
    auto node = run(read_node_in_state(*state, *states, link->node));
    EXPECT_TRUE(node.has_value());
    return node ? node->flags : NodeFlags{};
  }
};

TEST_F(StagedRebase, StagedAndUnstagedDirtyPathsBecomeDirtyMarksOfTheStateInEffect) {
  struct Case {
    const char* what;
    NodeFlags flags;
  };
  for (const Case& c : {Case{"staged and dirty", NodeFlags(node_flags::StagedModify | node_flags::DirtyModify)},
                        Case{"dirty only", node_flags::DirtyModify}}) {
    SCOPED_TRACE(c.what);
    const base::Address old_staged = stage("keep.txt", c.flags);
    ASSERT_TRUE(run(rebase_staged_state(repository, current, CarriedMarks::All)).has_value());
    const std::optional<base::Address> now = staged_anchor();
    ASSERT_TRUE(now.has_value()) << "the dirty path is marked in a new staged state";
    EXPECT_NE(*now, old_staged);
    const NodeFlags flags = flags_in(*now, "keep.txt");
    EXPECT_TRUE(has_all(flags, node_flags::Dirty));
    EXPECT_FALSE(has_all(flags, node_flags::Staged)) << "the staged change is not carried as staged";
    EXPECT_FALSE(has_all(flags_in(*now, "a.txt"), node_flags::Dirty));
    ASSERT_TRUE(run(store_staged_anchor(repository, base::Address{})).has_value());
  }
}

// An untracked directory holding no file, where the target brings a file, is removed by the move
// and the target's file written in its place: its mark would tell that file as changed.
TEST_F(StagedRebase, AnUntrackedDirectoryTheMoveReplacedByAFileLeavesNoMark) {
  auto stored = [&](const StateRef& state) {
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  };
  StateRef left = new_empty_state();
  add_node(left, stored_file("keep.txt", "same"), "keep.txt", kRootNode);
  const base::Address left_address = stored(left);
  StateRef target = new_empty_state();
  add_node(target, stored_file("keep.txt", "same"), "keep.txt", kRootNode);
  add_node(target, stored_file("a", "one"), "a", kRootNode);
  const base::Address target_address = stored(target);
  ASSERT_TRUE(run(store_current_anchor(repository, target_address)).has_value());
  StateRef staged = new_empty_state();
  Node kept = stored_file("keep.txt", "same");
  kept.flags |= node_flags::DirtyModify;
  add_node(staged, kept, "keep.txt", kRootNode);
  Node directory = directory_record("a");
  directory.flags |= node_flags::DirtyAdd;
  add_node(staged, directory, "a", kRootNode);
  set_state_parent(*staged, left_address);
  ASSERT_TRUE(run(store_staged_anchor(repository, stored(staged))).has_value());
  std::ofstream(at("keep.txt"), std::ios::binary) << "changed";
  std::ofstream(at("a"), std::ios::binary) << "one";

  ASSERT_TRUE(run(rebase_staged_state(repository, target_address, CarriedMarks::ExceptRewritten)).has_value());
  const std::optional<base::Address> now = staged_anchor();
  ASSERT_TRUE(now.has_value()) << "the local change stays marked";
  EXPECT_TRUE(has_all(flags_in(*now, "keep.txt"), node_flags::Dirty));
  EXPECT_FALSE(has_all(flags_in(*now, "a"), node_flags::Dirty));
}

TEST_F(StagedRebase, AStagedStateWithoutDirtyNodesOnlyLosesItsAnchor) {
  stage("keep.txt", node_flags::StagedModify);
  ASSERT_TRUE(run(rebase_staged_state(repository, current, CarriedMarks::All)).has_value());
  EXPECT_FALSE(staged_anchor().has_value());
  ASSERT_TRUE(run(rebase_staged_state(repository, current, CarriedMarks::All)).has_value()) << "no staged anchor: nothing to do";
}

TEST_F(StagedRebase, AStagedAnchorNamingTheNewStateStaysAsItIs) {
  const base::Address staged = stage("keep.txt", node_flags::DirtyModify);
  ASSERT_TRUE(run(rebase_staged_state(repository, staged, CarriedMarks::All)).has_value());
  EXPECT_EQ(staged_anchor(), std::optional<base::Address>(staged));
}

TEST_F(StagedRebase, AnOldStagedStateThatCannotBeReadFailsWithItsOwnError) {
  const base::Address missing = rebase_address(0x3D);
  ASSERT_TRUE(run(store_staged_anchor(repository, missing)).has_value());
  auto rebased = run(rebase_staged_state(repository, current, CarriedMarks::All));
  ASSERT_FALSE(rebased.has_value());
  EXPECT_FALSE(trace_has(rebased.error(), "deserializing staged state"));
  EXPECT_EQ(staged_anchor(), std::optional<base::Address>(missing)) << "the anchor is cleared only once S is read";
}

}  // namespace
}  // namespace vesk::revision::testing
