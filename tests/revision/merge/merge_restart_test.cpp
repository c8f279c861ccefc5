// Restarting paths of a pending merge: paths outside the merge's difference realize and store
// nothing, a path outside the working tree is reported and left out, and a selected change or
// conflict that lies in a linked repository is refused as the start refuses it, before anything is
// written.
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

// The selected entry's sides lie in another repository, as those of a diff that walked into a link
// do; the staged state mounts no link there, so only the entry shows where the path lies.
TEST_F(MergeTest, RestartOfAnEntryInALinkedRepositoryIsRefusedBeforeAnythingIsWritten) {
  const auto linked = std::make_shared<RepositoryContext>(new_repository_context(
      tree.path(), content, mutable_store, id_of(0x6B), id_of(0x12), connection_state::Offline{}, nullptr, true));
  const struct {
    const char* label;
    PendingMergeKind kind;
    bool conflict;
    std::string refusal;
  } cases[] = {
      {"merge change", PendingMergeKind::Merge, false,
       "Cannot restart the merge of lib/a.txt: it lies in a linked repository"},
      {"merge conflict", PendingMergeKind::Merge, true,
       "Cannot restart the merge of lib/a.txt: it lies in a linked repository"},
      {"revert conflict", PendingMergeKind::Revert, true,
       "Conflict inside a linked repository cannot be applied: lib/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StateRef staged = new_empty_state();
    add_directory(staged, "lib");
    staged->header.flags |= 0x7;
    const base::Address before = store_staged(staged);
    NodeChange change;
    change.action = NodeChangeAction::Add;
    change.path = repo_path_from_str("lib/a.txt");
    change.from = empty_change_side(linked, new_empty_state());
    change.to = empty_change_side(linked, new_empty_state());
    change.to.address = content_of("linked text");
    MergeRestartInput input;
    input.staged = staged;
    input.kind = c.kind;
    input.paths = {(tree.path() / "lib/a.txt").string()};
    if (c.conflict) {
      input.conflicts = {{change, change}};
    } else {
      input.changes = {change};
    }
    auto restarted = run(restart_merge(writable, std::move(input)));
    ASSERT_FALSE(restarted.has_value());
    EXPECT_NE(describe(restarted).find(c.refusal), std::string::npos) << describe(restarted);
    EXPECT_FALSE(std::filesystem::exists(tree.path() / "lib/a.txt"));
    EXPECT_EQ(staged_anchor(), before);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
