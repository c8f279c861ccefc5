// Restarting paths of a pending merge: paths outside the merge's difference realize and store
// nothing, and a path outside the working tree is reported and left out.
#include "revision/merge/merge_restart.h"

#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

TEST_F(MergeTest, RestartOfPathsOutsideTheDifferenceWritesNothing) {
  StateRef staged = new_empty_state();
  add_file(staged, "a.txt", node_flags::StagedMergeConflict);
  staged->header.flags |= 0x7;
  const base::Address before = store_staged(staged);
  const std::string outside = (tree.path().parent_path() / "elsewhere.txt").string();
  MergeRestartInput input;
  input.staged = staged;
  input.paths = {(tree.path() / "a.txt").string(), outside};
  auto restarted = run(restart_merge(writable, std::move(input)));
  ASSERT_TRUE(restarted.has_value()) << describe(restarted);
  EXPECT_EQ(staged_anchor(), before);
  EXPECT_EQ(paths_of(VESK_EVENT_PATH_CHANGED), std::vector<std::string>{outside});
}

}  // namespace
}  // namespace vesk::revision::testing
