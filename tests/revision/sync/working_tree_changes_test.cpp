// The working-tree entry of the realization: a repository without a working-tree root writes
// nothing and says so; the side copies of a conflicted file are all removed, missing ones too.
#include "revision/sync/working_tree_changes.h"

#include <gtest/gtest.h>

#include "revision/sync/filesystem_root.h"
#include "../realize/realize_fixture.h"

namespace vesk::revision::testing {
namespace {

class WorkingTreeChanges : public RealizeTest {};

TEST_F(WorkingTreeChanges, WithoutARootNothingIsWritten) {
  // An empty path stands for the missing root. This context shares `content` and `values` with the
  // fixture's repository, so the same change list can be given to both.
  RepositoryContext rootless = new_repository_context(std::filesystem::path(), content, values, base::Id16{},
                                                      base::Id16{}, connection_state::Offline{}, nullptr, true);
  auto repository_without_root = std::make_shared<RepositoryContext>(std::move(rootless));
  const NodeId file = add_file(target, "x.txt", "hello", kRootNode);
  auto list = std::make_shared<const std::vector<NodeChange>>(
      std::vector<NodeChange>{change(NodeChangeAction::Add, "x.txt", kNoNode, file)});
  auto realized = run(realize_changes_in_working_tree(repository_without_root, list, nullptr, progress, {}));
  ASSERT_FALSE(realized.has_value());
  EXPECT_EQ(error_text(realized.error()), "Failed during internal filesystem operation");
  // The failure has to come before the first event, so no listener hears of a realization that
  // never started.
  EXPECT_TRUE(events().entries.empty());

  // The same list succeeds once there is a root, which shows that the missing root alone caused
  // the failure above.
  auto with_root = run(realize_changes_in_working_tree(repository, list, nullptr, progress, {}));
  ASSERT_TRUE(with_root.has_value());
  EXPECT_EQ(read_text(at("x.txt")), "hello");
}

TEST_F(WorkingTreeChanges, AStepFailureKeepsItsOwnError) {
  // The step ignores the provider and fails at once. Its text differs from the missing-root error,
  // so the check below can tell a passed-on error from a replaced one.
  auto failing = [](std::shared_ptr<const FilesystemProvider>) -> asio::awaitable<RealizeResult<int>> {
    co_return std::unexpected(error_set::internal_from_text<error_set::RealizeError>("step failed"));
  };
  auto outcome = run(run_with_filesystem_root(*repository, failing));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(error_text(outcome.error()), "step failed");
}

TEST_F(WorkingTreeChanges, AllThreeSideCopiesAreRemoved) {
  // Two of the three copies are created. The call must still succeed, so an absent copy is not an
  // error. Suffixes follow the full name with its extension, as in f.txt~mine, and the caller
  // passes the path of the merged file.
  for (const char* suffix : {"~mine", "~base"}) std::ofstream(at(std::string("f.txt") + suffix)) << "side";
  std::ofstream(at("f.txt")) << "merged";
  auto removed = run(remove_merge_side_copies(at("f.txt")));
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(std::filesystem::exists(at("f.txt~mine")));
  EXPECT_FALSE(std::filesystem::exists(at("f.txt~base")));
  EXPECT_TRUE(std::filesystem::exists(at("f.txt"))) << "the file itself stays";
}

}  // namespace
}  // namespace vesk::revision::testing
