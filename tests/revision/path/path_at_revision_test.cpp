/*
 * Checks that a path formats as its own text when the revision is null, and otherwise as path, @
 * and revision text.
 */
#include "revision/path/path_at_revision.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

TEST(PathAtRevisionTest, ThePathAloneOrWithItsRevision) {
  const RepoPath path = repo_path_from_str("dir/File.txt");
  EXPECT_EQ(format_path_at_revision(path, nullptr), "dir/File.txt");
  auto revision = std::make_shared<LockedRevisionText>();
  revision->text = "42";
  EXPECT_EQ(format_path_at_revision(path, revision), "dir/File.txt@42");
}

}  // namespace
}  // namespace vesk::revision
