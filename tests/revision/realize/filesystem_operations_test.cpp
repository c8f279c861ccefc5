/*
 * Exercises the filesystem operations on a real temporary directory. Each test sets up files with
 * the standard library or POSIX calls, runs an operation through the provider and then looks at
 * the disk directly, so an operation is not judged by its own report alone. The last test uses a
 * provider with an empty root instead.
 */
#include "revision/realize/filesystem_operations.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../util/result_text.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"

namespace vesk::revision::testing {
namespace {

class FilesystemOperationsTest : public ::testing::Test {
 protected:
  // A failed lookup is recorded and a default status returned, so the calling test goes on to its
  // own checks.
  ProviderFileStatus status(std::string_view path) {
    auto found = run(file_status(provider, repo_path_from_str(path)));
    EXPECT_TRUE(found.has_value()) << display(found);
    return found.value_or(ProviderFileStatus{});
  }
  mode_t mode_of(const std::string& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat((tree / path).c_str(), &metadata), 0);
    // The mask drops the file type bits: a regular file's 0100751 becomes 0751.
    return metadata.st_mode & 07777;
  }

  // Must stay declared before provider, which is initialised from its path; members are built in
  // declaration order.
  TempDir tree;
  FilesystemProvider provider{tree.path()};
};

TEST_F(FilesystemOperationsTest, StatusDescribesFilesDirectoriesAndMissingPaths) {
  tree.write("file", "12345");
  std::filesystem::create_directory(tree / "dir");
  // Creating a symlink does not need its target to exist.
  std::filesystem::create_symlink(tree / "nowhere", tree / "dangling");
  std::filesystem::create_symlink(tree / "file", tree / "link");

  const ProviderFileStatus file = status("file");
  EXPECT_TRUE(file.exists && file.is_file && !file.is_dir);
  EXPECT_EQ(file.size, 5u);
  EXPECT_GT(file.modified_ms, 0u);
  const ProviderFileStatus dir = status("dir");
  EXPECT_TRUE(dir.exists && dir.is_dir && !dir.is_file);
  const ProviderFileStatus link = status("link");
  EXPECT_TRUE(link.exists && link.is_file);
  // The size is that of the five-byte target, so the status follows links. That is also why the
  // dangling link below counts as missing.
  EXPECT_EQ(link.size, 5u);
  for (std::string_view missing : {"missing", "dangling", "dir/missing"}) {
    const ProviderFileStatus none = status(missing);
    EXPECT_FALSE(none.exists) << missing;
    EXPECT_EQ(none.size, 0u) << missing;
    EXPECT_EQ(none.modified_ms, 0u) << missing;
  }
}

TEST_F(FilesystemOperationsTest, DirectoriesAreMadeWithTheirAncestorsButNotBelowAFile) {
  EXPECT_TRUE(run(create_dir_all(provider, repo_path_from_str("a/b/c"))).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(tree / "a/b/c"));
  // Asking again for a directory that is already there succeeds.
  EXPECT_TRUE(run(create_dir_all(provider, repo_path_from_str("a/b"))).has_value());
  tree.write("plain", "x");
  auto below_file = run(create_dir_all(provider, repo_path_from_str("plain/sub")));
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().inner.kind(), error_set::ErrorKind::Internal);
}

TEST_F(FilesystemOperationsTest, EmptyFileTruncatesAndExecutableOnlyAddsBits) {
  tree.write("data", "content");
  ASSERT_TRUE(run(create_empty_file(provider, repo_path_from_str("data"))).has_value());
  EXPECT_EQ(std::filesystem::file_size(tree / "data"), 0u);

  // chmod ignores the umask, so the starting mode is exactly 0640 on any machine.
  ASSERT_EQ(::chmod((tree / "data").c_str(), 0640), 0);
  ASSERT_TRUE(run(make_executable(provider, repo_path_from_str("data"))).has_value());
  // 0640 | 0111 = 0751: execute is added for owner, group and others, and the read and write bits
  // stay.
  EXPECT_EQ(mode_of("data"), 0751u);
  auto missing = run(make_executable(provider, repo_path_from_str("missing")));
  EXPECT_FALSE(missing.has_value());
}

TEST_F(FilesystemOperationsTest, RemovePathKeepsFullDirectoriesAndRemoveTreeDoesNot) {
  tree.write("full/inner", "x");
  // A directory with something in it is refused and its content survives; only remove_tree takes
  // both.
  EXPECT_FALSE(run(remove_path(provider, repo_path_from_str("full"))).has_value());
  EXPECT_TRUE(std::filesystem::exists(tree / "full/inner"));
  EXPECT_TRUE(run(remove_tree(provider, repo_path_from_str("full"))).has_value());
  EXPECT_FALSE(std::filesystem::exists(tree / "full"));
  // Removing what does not exist counts as success.
  EXPECT_TRUE(run(remove_path(provider, repo_path_from_str("never-there"))).has_value());
}

TEST_F(FilesystemOperationsTest, ProviderWithoutRootRefusesEveryPath) {
  const FilesystemProvider rootless{std::filesystem::path()};
  EXPECT_TRUE(rootless.root().empty());
  const RepoPath path = repo_path_from_str("somewhere");
  EXPECT_EQ(display(run(file_status(rootless, path))), "repository context has no working-tree path");
  EXPECT_FALSE(run(create_empty_file(rootless, path)).has_value());
  EXPECT_FALSE(run(create_dir_all(rootless, path)).has_value());
  // Joined to an empty root, the path would be relative, so a stray file would turn up in the
  // process's current directory.
  EXPECT_FALSE(std::filesystem::exists("somewhere"));
}

}  // namespace
}  // namespace vesk::revision::testing
