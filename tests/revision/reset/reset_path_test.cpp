// The reset of one path to a target state, run through the reset pipeline: files of the target are
// restored, tracked paths the target lacks are removed, dirty additions are discarded from the
// staged state, and an untracked path is removed only when purging.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error_set/traced_text.h"
#include "revision/reset/reset_file_tasks.h"
#include "revision/reset/reset_path.h"
#include "../realize/realize_fixture.h"

namespace vesk::revision::testing {
namespace {

class ResetPathTest : public RealizeTest {
 protected:
  // Runs one reset through a pipeline of its own. The staged state and the counters belong to the
  // fixture, so they carry over when a test calls this twice.
  FileResetResult<void> reset(std::string_view path, bool purge = false, bool no_descend = false) {
    // Members are copied into locals first: [=] would otherwise capture `this` and reach the
    // members through it instead of holding its own references.
    RepositoryRef repo = repository;
    StateRef to = target;
    StateRef corrected = staged;
    ResetProgressRef shared = reset_progress;
    const RepoPath relative = repo_path_from_str(path);
    ResetWalk walk = [=](FileResetSender files) {
      ResetScope scope{repo, to, corrected, shared, std::move(files), purge, no_descend};
      return reset_paths_to_state(std::move(scope), relative);
    };
    return run(run_reset_pipeline(reset_progress, walk, ResetFailureOrder::ConsumerFirst));
  }
  void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(at(path).parent_path());
    std::ofstream out(at(path), std::ios::binary);
    out << text;
  }

  // Handed to the reset as the state to correct, which changes it in place; tests look here for
  // nodes that should be gone.
  StateRef staged = new_empty_state();
  ResetProgressRef reset_progress = std::make_shared<ResetProgress>();
};

TEST_F(ResetPathTest, AFileOfTheTargetIsRestored) {
  add_file(target, "f", "content", kRootNode);
  add_file(staged, "f", "content", kRootNode);
  write_text("f", "edited");
  ASSERT_TRUE(reset("f").has_value());
  EXPECT_EQ(read_text(at("f")), "content");
  EXPECT_EQ(reset_progress->reset_files.load(), 1u);
}

TEST_F(ResetPathTest, ATrackedPathTheTargetLacksIsRemovedWithoutPurge) {
  // Tracked means present in the staged state. The target has no such node, and that alone is
  // enough for removal.
  add_file(staged, "gone", "old", kRootNode);
  write_text("gone", "old");
  ASSERT_TRUE(reset("gone").has_value());
  EXPECT_FALSE(std::filesystem::exists(at("gone")));
  EXPECT_EQ(reset_progress->deleted_files.load(), 1u);
}

TEST_F(ResetPathTest, AnUntrackedPathIsRemovedOnlyWhenPurging) {
  write_text("loose", "x");
  // The same path is reset twice, first without purge and then with it, so purging is the only
  // thing that can explain the removal. Neither state knows "loose".
  ASSERT_TRUE(reset("loose").has_value());
  EXPECT_TRUE(std::filesystem::exists(at("loose")));
  ASSERT_TRUE(reset("loose", true).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("loose")));
}

TEST_F(ResetPathTest, ADirtyAdditionIsDiscardedFromTheStagedState) {
  const NodeId dir = add_dir(staged, "d", kRootNode);
  Node added = stored_file("new", "n");
  // The flag is added to those the stored file already has, so they are kept.
  added.flags = NodeFlags(added.flags | node_flags::DirtyAdd);
  add_node(staged, added, "new", dir);
  write_text("d/new", "n");
  ASSERT_TRUE(reset("d/new").has_value());
  EXPECT_EQ(node_at(staged, "d/new"), kNoNode);
  // Only the node is discarded. The file on disk stays, since this reset does not purge.
  EXPECT_TRUE(std::filesystem::exists(at("d/new")));
}

TEST_F(ResetPathTest, AStagedPathTheTargetLacksFails) {
  Node record = stored_file("s", "s");
  record.flags = NodeFlags(record.flags | node_flags::Staged);
  add_node(staged, record, "s", kRootNode);
  write_text("s", "s");
  auto result = reset("s");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(display(result).find("Failed to reset staged node"), std::string::npos);
  // The failure leaves the file on disk as it was.
  EXPECT_TRUE(std::filesystem::exists(at("s")));
}

TEST_F(ResetPathTest, TheRootWithNoDescentChangesNothing) {
  add_file(target, "f", "content", kRootNode);
  // An empty path names the root; the last argument forbids descending, so even the missing "f" is
  // not restored.
  ASSERT_TRUE(reset("", false, true).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("f")));
}

TEST_F(ResetPathTest, TheRootRestoresEveryFileAndPurgesTheRest) {
  const NodeId a = add_dir(target, "a", kRootNode);
  add_file(target, "x", "x", a);
  // An empty directory yields no file to restore, so it has to be created for its own sake.
  // Directory "a" is not on disk either and must exist before "x" can be written into it.
  add_dir(target, "empty", kRootNode);
  write_text("stray", "s");
  // A restore running beside the purge writes under a temporary name first: the purge leaves it.
  write_text("y.~vesktemp", "in flight");
  auto done = reset("", true);
  ASSERT_TRUE(done.has_value()) << error_set::traced_to_string(done.error());
  EXPECT_EQ(read_text(at("a/x")), "x");
  EXPECT_TRUE(std::filesystem::is_directory(at("empty")));
  EXPECT_FALSE(std::filesystem::exists(at("stray")));
  EXPECT_TRUE(std::filesystem::exists(at("y.~vesktemp")));
}

}  // namespace
}  // namespace vesk::revision::testing
