/*
 * Exercises file system helpers on real temporary trees: forced removal, renaming with fallbacks,
 * temporary files, name lookup, execute bits and file information. Tests inspect the disk
 * afterwards without following links, and read captured log records where the result alone does
 * not show which path was taken. Permission cases run in a forked child without root rights, which
 * reports through its exit status, since root would pass the very checks they rely on.
 */
#include "revision/util/fs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "log_capture.h"
#include "temp_dir.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

// Uses lstat, so for a link it gives the link's own mode. The mask keeps the permission, set-id
// and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat metadata;
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return metadata.st_mode & 07777;
}

// True for a dangling link as well, which a check that follows links would report as absent.
bool exists_nofollow(const fs::path& path) {
  struct stat metadata;
  return ::lstat(path.c_str(), &metadata) == 0;
}

// Runs `body` in a child process as an unprivileged user, so that permissions are enforced even when
// the tests run as root; returns the child's exit status.
template <class Body>
int as_unprivileged_user(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit status
    // 90 means that the rights could not be dropped, and 99 below that the child did not exit
    // normally; the bodies use other numbers for their own failures.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(ForcedRemoval, MissingPathsCountAsRemoved) {
  TempDir dir;
  LogCapture log;
  // Nothing to remove is a success and leaves no log record, so callers need not check for
  // existence first.
  EXPECT_TRUE(remove_path_forced(dir / "absent"));
  EXPECT_TRUE(remove_entry_forced(dir / "absent"));
  EXPECT_TRUE(log.take().empty());
}

TEST(ForcedRemoval, DirectoriesAloneOrWithContents) {
  TempDir dir;
  dir.write("tree/a/b.txt", "x");
  dir.write("tree/c.txt", "y");
  LogCapture log;
  // This call does not descend: a directory with contents is refused, after a second attempt with
  // write permissions that the log shows. remove_entry_forced below takes the same tree with its
  // contents.
  auto refused = remove_path_forced(dir / "tree");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::errc::directory_not_empty);
  EXPECT_TRUE(log.contains("Error deleting directory"));
  EXPECT_TRUE(log.contains("Error deleting directory with write permissions"));
  EXPECT_TRUE(remove_entry_forced(dir / "tree"));
  EXPECT_FALSE(exists_nofollow(dir / "tree"));
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(remove_path_forced(dir / "empty"));
  EXPECT_FALSE(exists_nofollow(dir / "empty"));
}

// Links are removed as links: the entries and permissions they point at are never touched.
TEST(ForcedRemoval, NeverFollowsLinksOutOfTheTree) {
  TempDir outside;
  outside.write("keep/precious.txt", "keep me");
  // The mode 0555 lacks the owner's write bit, so a removal that added it through one of the links
  // would show in the final mode check.
  fs::permissions(outside / "keep", fs::perms(0555));
  TempDir dir;
  dir.write("tree/sub/file", "x");
  fs::create_directory_symlink(outside / "keep", dir / "tree/sub/link");
  fs::create_directory_symlink(outside / "keep", dir / "dirlink");
  fs::create_directory_symlink(outside / "keep", dir / "entrylink");
  fs::create_symlink(outside / "keep/precious.txt", dir / "filelink");

  EXPECT_TRUE(remove_path_forced(dir / "dirlink"));
  EXPECT_TRUE(remove_entry_forced(dir / "entrylink"));
  EXPECT_TRUE(remove_path_forced(dir / "filelink"));
  EXPECT_TRUE(remove_entry_forced(dir / "tree"));

  for (const char* gone : {"dirlink", "entrylink", "filelink", "tree"}) {
    EXPECT_FALSE(exists_nofollow(dir / gone)) << gone;
  }
  EXPECT_EQ(read_file(outside / "keep/precious.txt"), "keep me");
  EXPECT_EQ(mode_of(outside / "keep"), 0555u);
}

TEST(ForcedRemoval, ReadOnlyTreeGetsOwnerWriteBitOnRetry) {
  TempDir dir;
  // Open to everyone, so that the unprivileged child can create and remove entries in it.
  fs::permissions(dir.path(), fs::perms(0777));
  fs::path tree = dir / "tree";
  int status = as_unprivileged_user([&] {
    std::error_code ignored;
    fs::create_directories(tree / "inner/deeper", ignored);
    std::ofstream(tree / "inner/deeper/f.txt") << "x";
    std::ofstream(tree / "top.txt") << "y";
    // Removing an entry needs write permission on the directory that contains it, so with 0555 on
    // the three levels nothing inside the tree can be deleted as it stands. The files have to be
    // written before this.
    for (const fs::path& d : {tree / "inner/deeper", tree / "inner", tree}) {
      fs::permissions(d, fs::perms(0555), ignored);
    }
    std::error_code plain;
    // A plain removal must fail first, or the forced one would prove nothing. Each exit code names
    // the step that went wrong.
    fs::remove_all(tree, plain);
    if (!plain) return 10;  // the tree was not protected after all
    if (!remove_entry_forced(tree)) return 11;
    return exists_nofollow(tree) ? 12 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(ForcedRemoval, ReadOnlyDirectoryEntryNeedsOnlyOneRetry) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  int status = as_unprivileged_user([&] {
    fs::path locked = dir / "locked";
    std::error_code ignored;
    fs::create_directory(locked, ignored);
    // Removing an empty directory needs write permission on its parent, which is 0777 here; the
    // 0500 is the mode of the directory itself.
    fs::permissions(locked, fs::perms(0500), ignored);
    if (!remove_path_forced(locked)) return 20;
    return exists_nofollow(locked) ? 21 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(RobustRename, MovesReplacesMergesOrRefuses) {
  TempDir dir;
  LogCapture log;
  // File onto an existing file.
  dir.write("f1", "new");
  dir.write("f2", "old");
  ASSERT_TRUE(rename_path_robust(dir / "f1", dir / "f2"));
  EXPECT_EQ(read_file(dir / "f2"), "new");
  EXPECT_FALSE(exists_nofollow(dir / "f1"));

  // Directory onto a directory with entries: merged entry by entry.
  dir.write("src/a.txt", "A2");
  dir.write("src/sub/b.txt", "B2");
  dir.write("src/\xFF" "raw", "R");
  dir.write("dst/a.txt", "A1");
  dir.write("dst/sub/c.txt", "C1");
  dir.write("dst/keep.txt", "K");
  // On a clash the source wins, so a.txt becomes "A2". The two "sub" directories are joined and
  // hold both b.txt and c.txt, and keep.txt, which only the target has, stays.
  ASSERT_TRUE(rename_path_robust(dir / "src", dir / "dst"));
  EXPECT_FALSE(exists_nofollow(dir / "src"));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "A2");
  EXPECT_EQ(read_file(dir / "dst/sub/b.txt"), "B2");
  EXPECT_EQ(read_file(dir / "dst/sub/c.txt"), "C1");
  EXPECT_EQ(read_file(dir / "dst/keep.txt"), "K");
  EXPECT_EQ(read_file(dir / "dst/\xFF" "raw"), "R") << "a name that is not UTF-8 keeps its bytes";
  EXPECT_TRUE(log.contains("try recursive directory unification"));

  // Mismatches.
  dir.write("file", "x");
  fs::create_directories(dir / "full/x");
  // Tries both directions, a file onto a directory and a directory onto a file; neither may
  // replace the other.
  for (auto [from, to] : {std::pair{"file", "full"}, std::pair{"full", "file"}}) {
    auto refused = rename_path_robust(dir / from, dir / to);
    ASSERT_FALSE(refused) << from;
    EXPECT_EQ(refused.error().text(), "Unable to rename, file/directory mismatch");
  }

  // Target parent missing: the target's metadata query decides.
  auto missing = rename_path_robust(dir / "file", dir / "nowhere/file");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  // A failed rename must leave the source in place.
  EXPECT_TRUE(exists_nofollow(dir / "file"));
}

TEST(RobustRename, CopiesAcrossDevices) {
  TempDir local;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  // A second file system is needed because rename(2) cannot move a file from one to another and
  // fails with EXDEV.
  TempDir other("/dev/shm");
  struct stat a, b;
  ::stat(local.path().c_str(), &a);
  ::stat(other.path().c_str(), &b);
  // Two paths on one device would be renamed directly and never reach the copy.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same device";
  auto source = local.write("moving", "content");
  fs::permissions(source, fs::perms(0750));
  auto target = other.write("existing", "stale");
  LogCapture log;
  ASSERT_TRUE(rename_path_robust(source, target));
  // The copy replaces the old content and carries over the source's mode 0750, and the source is
  // gone afterwards, as after a real rename.
  EXPECT_EQ(read_file(target), "content");
  EXPECT_EQ(mode_of(target), 0750u);
  EXPECT_FALSE(exists_nofollow(source));
  EXPECT_TRUE(log.contains("try copy and delete"));
}

TEST(TempFiles, NamesAreUnpredictableAndCreationIsExclusive) {
  TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  // The given label, a hyphen, 16 random letters or digits and a fixed suffix.
  const std::regex shape("mine-[A-Za-z0-9]{16}\\.~vesktemp");
  fs::path first = temp_file_path("mine");
  fs::path second = temp_file_path("mine");
  EXPECT_EQ(first.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(first.filename().native(), shape)) << first;
  EXPECT_NE(first, second);
  EXPECT_FALSE(exists_nofollow(first)) << "only the path is made";

  // Unlike temp_file_path, this creates the file, readable and writable by its owner only, and
  // hands back an open descriptor that the caller has to close.
  auto created = create_temp_file("theirs");
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::regex_match(created->path.filename().native(),
                               std::regex("theirs-[A-Za-z0-9]{16}\\.~vesktemp")));
  EXPECT_EQ(mode_of(created->path), 0600u);
  ::close(created->fd);
  ::unsetenv("TMPDIR");
  // TMPDIR is read again on this call: once it is unset, the path falls back to /tmp.
  EXPECT_EQ(temp_file_path("base").parent_path(), fs::path("/tmp"));
}

TEST(DirContainsName, ComparesBytes) {
  TempDir dir;
  dir.write("readme", "");
  dir.write("\xC3\x84rger", "");
  struct Case {
    fs::path dir;
    std::string name;
    bool expected;
  };
  // The names differ in case, also outside ASCII (C3 84 is Ä, C3 A4 is ä), or are a mere prefix. A
  // directory that does not exist contains no name and is no error.
  const Case cases[] = {
      {dir.path(), "readme", true},       {dir.path(), "README", false},
      {dir.path(), "\xC3\x84rger", true}, {dir.path(), "\xC3\xA4rger", false},
      {dir.path(), "read", false},        {dir / "absent", "readme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dir_contains_name(c.dir, c.name), c.expected) << c.name;
}

TEST(ExecutableMode, SetsOrClearsExecuteBits) {
  TempDir dir;
  auto file = dir.write("tool", "#!/bin/sh\n");
  fs::permissions(file, fs::perms(0644));
  struct stat metadata;
  ::stat(file.c_str(), &metadata);
  set_executable_mode(file, metadata, true);
  EXPECT_EQ(mode_of(file), 0755u);
  ::stat(file.c_str(), &metadata);
  // The new mode is worked out from the metadata passed in, so the file is queried again after the
  // first change; 0755 then goes back to 0644.
  set_executable_mode(file, metadata, false);
  EXPECT_EQ(mode_of(file), 0644u);

  LogCapture log;
  // An absent file has no metadata to query, so the mode is set by hand to a regular file with
  // 0644. Adding the execute bits gives octal 0100755, which is the decimal 33261 in the message.
  // The failure is only logged, as the call returns nothing to check here.
  metadata.st_mode = 0100644;
  set_executable_mode(dir / "absent", metadata, true);
  auto records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].target, "vesk_revision::util::fs");
  EXPECT_TRUE(records[0].message.starts_with("Failed to set executable mode 33261 for ")) << records[0].message;
}

TEST(LocalFileInfo, DescribesPaths) {
  TempDir dir;
  auto file = dir.write("f", "12345");
  fs::permissions(file, fs::perms(0700));
  auto info = local_file_info_at(file);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->exists && info->is_file && info->executable && !info->is_dir);
  EXPECT_EQ(info->size, 5u);
  EXPECT_GT(info->mtime_ms, 0u);
  auto directory = local_file_info_at(dir.path());
  EXPECT_TRUE(directory->is_dir);
  // A missing path is a successful answer with `exists` false and zero size and time, so callers
  // must look at `exists` and not only at the result.
  auto missing = local_file_info_at(dir / "absent");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->size, 0u);
  EXPECT_EQ(missing->mtime_ms, 0u);
}

}  // namespace
}  // namespace vesk::revision
