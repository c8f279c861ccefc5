/*
 * Checks how directories and single paths are read into status values, on real temporary trees. A
 * listing arrives either as a stream, drained here into a map, or whole inside the status of a
 * directory. The later tests follow a walk: a directory is listed and may be held open, within a
 * shared limit on holds, and its entries are then looked up by name relative to that held
 * directory. They compare this with lookup by full path, change the tree between the two steps,
 * and take read permission away.
 */
#include "revision/util/dir_status.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "base/runtime/runtime.h"
#include "revision/util/hashing.h"
#include "temp_dir.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Blocks until the stream ends and keys the statuses by name; of two entries with one name, only
// the first would be kept. The coroutine lambda takes the stream as a parameter so that its frame
// owns it while suspended.
std::map<std::string, FileStatus> drain(FileStatusStream stream) {
  return base::block_on([](FileStatusStream s) -> asio::awaitable<std::map<std::string, FileStatus>> {
    std::map<std::string, FileStatus> out;
    while (auto status = co_await s.receive()) out.emplace(status->name, std::move(*status));
    co_return out;
  }(std::move(stream)));
}

TEST(DirStatus, ListingStreamsEveryReadableEntry) {
  TempDir outside;
  outside.write("target/inner", "");
  TempDir dir;
  dir.write("file.txt", "12345");
  fs::create_directory(dir / "Sub");
  fs::create_directory_symlink(outside / "target", dir / "dirlink");
  fs::create_symlink(dir / "absent", dir / "dangling");
  dir.write("bad\xFF" "name", "");

  auto entries = drain(spawn_fs_blocking(dir.path()));
  // The four are file.txt, Sub, dirlink and the name with the bad byte.
  ASSERT_EQ(entries.size(), 4u) << "the dangling link is left out";
  EXPECT_EQ(entries.at("file.txt").metadata.st_size, 5);
  EXPECT_TRUE(S_ISREG(entries.at("file.txt").metadata.st_mode));
  EXPECT_TRUE(S_ISDIR(entries.at("dirlink").metadata.st_mode)) << "the link's target, under the link's name";
  // The entry keeps its spelling "Sub", while its hash equals that of "sub", so lookups by hash
  // ignore case.
  EXPECT_EQ(entries.at("Sub").name_hash, hash_name_casefolded("sub"));
  // The byte FF is not valid UTF-8 and comes back as U+FFFD, which is EF BF BD in UTF-8. The hash
  // is taken of this replaced name, not of the bytes on disk.
  const std::string replaced = "bad\xEF\xBF\xBDname";
  ASSERT_TRUE(entries.count(replaced));
  EXPECT_EQ(entries.at(replaced).name_hash, hash_name_casefolded(replaced));
  EXPECT_FALSE(entries.count("dangling"));
}

TEST(DirStatus, EmptyAndUnopenableDirectoriesEndAtOnce) {
  TempDir dir;
  EXPECT_TRUE(drain(spawn_fs_blocking(dir.path())).empty());
  // A directory that cannot be opened gives the same empty stream as an empty one, so a reader of
  // the stream cannot tell the two apart.
  EXPECT_TRUE(drain(spawn_fs_blocking(dir / "absent")).empty());
}

TEST(DirStatus, StatPathClassifies) {
  TempDir dir;
  auto file = dir.write("real.txt", "abc");
  fs::create_symlink(file, dir / "Link.txt");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  dir.write("d/x", "");

  // Size and type come from the link's target, but name and hash from the link itself: 3 bytes of
  // "abc" under "Link.txt".
  auto linked = stat_path(dir / "Link.txt");
  ASSERT_TRUE(std::holds_alternative<FileStatus>(linked));
  EXPECT_EQ(std::get<FileStatus>(linked).name, "Link.txt");
  EXPECT_EQ(std::get<FileStatus>(linked).metadata.st_size, 3);
  EXPECT_EQ(std::get<FileStatus>(linked).name_hash, hash_name_casefolded("link.txt"));
  // A pipe exists but is neither a regular file nor a directory, and is reported like an absent
  // path.
  EXPECT_TRUE(std::holds_alternative<MissingStatus>(stat_path(dir / "pipe")));
  EXPECT_TRUE(std::holds_alternative<MissingStatus>(stat_path(dir / "absent")));
  auto directory = stat_path(dir / "d");
  ASSERT_TRUE(std::holds_alternative<DirectoryStatus>(directory));
  const std::vector<FileStatus>& entries = std::get<DirectoryStatus>(directory).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x");
}

TEST(DirStatus, StatPathListsADirectoryWhole) {
  struct Case {
    int files;
    size_t padding;  // extra characters in front of each file's name
  };
  // Empty but for its subdirectory; one read's worth; long names whose records need several reads,
  // so that the listing grows its vector past the room the first read made.
  const Case cases[] = {{0, 0}, {150, 0}, {3000, 200}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string prefix = std::string(c.padding, 'p') + "f";
    for (int i = 0; i < c.files; ++i) dir.write("many/" + prefix + std::to_string(i), std::to_string(i));
    fs::create_directories(dir / "many" / "Sub");

    auto directory = stat_path(dir / "many");
    ASSERT_TRUE(std::holds_alternative<DirectoryStatus>(directory)) << c.files << " files";
    std::map<std::string, FileStatus> by_name;
    // The map folds repeated names together, so its size proves that no name is lost, and the
    // vector's own size below proves that none is repeated. Both count one more than the files,
    // for "Sub".
    for (FileStatus& entry : std::get<DirectoryStatus>(directory).entries) by_name.emplace(entry.name, entry);
    ASSERT_EQ(by_name.size(), size_t(c.files + 1)) << c.files << " files";
    EXPECT_EQ(std::get<DirectoryStatus>(directory).entries.size(), size_t(c.files + 1)) << "no entry twice";
    // Samples the first, a middle and the last file. With no files the last index is -1 and all
    // three are skipped; with 150 they are 0, 42 and 149. Each file holds its own number as text,
    // so file 42 must have size 2.
    for (int i : {0, 42, c.files - 1}) {
      if (i < 0 || i >= c.files) continue;
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(by_name.at(name).metadata.st_size, static_cast<off_t>(std::to_string(i).size())) << name;
      EXPECT_EQ(by_name.at(name).name_hash, hash_name_casefolded(name)) << name;
    }
    EXPECT_TRUE(S_ISDIR(by_name.at("Sub").metadata.st_mode));
    EXPECT_EQ(by_name.at("Sub").name_hash, hash_name_casefolded("sub"));
  }
}

// A directory as a walk sees it once it is listed: the location of entry `name` in it, relative to
// the directory held open.
struct HeldListing {
  // Keeps the directory's hold for as long as this listing lives, unless `held` is reset.
  DirectoryStatus listed;

  // Gives both ways to the entry: its full path, and its name together with the held directory. If
  // nothing is held, only the path can lead to it.
  WalkLocation entry(const fs::path& dir, const std::string& name) const {
    return WalkLocation{dir / name, listed.held, name};
  }
};

HeldListing listed_and_held(const fs::path& dir, const std::shared_ptr<DirectoryHolds>& holds) {
  // The empty parent and name make this a lookup by path alone, as for the root of a walk.
  PathStatus status = stat_location(WalkLocation{dir, {}, {}}, holds);
  EXPECT_TRUE(std::holds_alternative<DirectoryStatus>(status));
  if (!std::holds_alternative<DirectoryStatus>(status)) return {};
  return HeldListing{std::move(std::get<DirectoryStatus>(status))};
}

enum class Kind { Directory, File, Missing };

// A failed status is recorded as a test failure and then counted as Missing. The std::get in the
// message runs only when the expectation fails, so it does not throw for a status that is really
// missing.
Kind kind_of(const PathStatus& status) {
  if (std::holds_alternative<DirectoryStatus>(status)) return Kind::Directory;
  if (std::holds_alternative<FileStatus>(status)) return Kind::File;
  EXPECT_TRUE(std::holds_alternative<MissingStatus>(status))
      << "failed: " << std::get<FailedStatus>(status).error.text();
  return Kind::Missing;
}

// Every kind of entry is classified the same whether it is opened by its name in its held parent or
// by its full path, links to directories and files followed.
TEST(DirStatus, AnEntryOfAHeldDirectoryIsClassifiedAsByItsPath) {
  TempDir outside;
  outside.write("target/inner", "");
  TempDir dir;
  dir.write("file.txt", "abc");
  dir.write("sub/x", "");
  fs::create_directory_symlink(outside / "target", dir / "dirlink");
  fs::create_symlink(dir / "file.txt", dir / "filelink");
  fs::create_symlink(dir / "absent", dir / "dangling");
  // A link to itself can never be resolved; it must count as missing, not as a failure.
  fs::create_symlink(dir / "loop", dir / "loop");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  const struct {
    const char* name;
    Kind kind;
    const char* inner;  // the one entry listed of a directory
  } cases[] = {
      {"file.txt", Kind::File, ""}, {"sub", Kind::Directory, "x"},     {"dirlink", Kind::Directory, "inner"},
      {"filelink", Kind::File, ""}, {"dangling", Kind::Missing, ""},   {"loop", Kind::Missing, ""},
      {"pipe", Kind::Missing, ""},  {"absent", Kind::Missing, ""},
  };
  const HeldListing parent = listed_and_held(dir.path(), std::make_shared<DirectoryHolds>(1));
  // Without a held directory the relative lookups below would have only the path to go by, and the
  // comparison would prove nothing.
  ASSERT_NE(parent.listed.held, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing no holds means that a subdirectory looked up here is listed but not held itself.
    const PathStatus relative = stat_location(parent.entry(dir.path(), c.name), nullptr);
    const PathStatus by_path = stat_path(dir / c.name);
    EXPECT_EQ(kind_of(relative), c.kind);
    EXPECT_EQ(kind_of(by_path), c.kind);
    if (c.kind == Kind::File) {
      EXPECT_EQ(std::get<FileStatus>(relative).name, c.name);
    }
    if (c.kind == Kind::Directory) {
      const auto& listed = std::get<DirectoryStatus>(relative);
      ASSERT_EQ(listed.entries.size(), 1u);
      EXPECT_EQ(listed.entries[0].name, c.inner);
      EXPECT_EQ(listed.metadata.st_ino, std::get<DirectoryStatus>(by_path).metadata.st_ino)
          << "the attributes of the directory listed, through the link";
    }
  }
}

// The entry is opened by its name in the directory that was listed, as it is when it is opened:
// whatever replaced it since, and wherever that directory has gone meanwhile.
TEST(DirStatus, AnEntryReplacedAfterItsDirectoryWasListedIsTakenAsItIsNow) {
  TempDir outside;
  outside.write("target/inner", "");
  TempDir dir;
  for (const char* name : {"to_file", "to_link", "removed"}) dir.write(std::string("tree/") + name + "/x", "");
  const fs::path tree = dir / "tree";
  const HeldListing parent = listed_and_held(tree, std::make_shared<DirectoryHolds>(1));
  ASSERT_NE(parent.listed.held, nullptr);
  // From here on the tree no longer matches the listing: one directory becomes a file, one a link
  // to a directory elsewhere, and one disappears.
  fs::remove_all(tree / "to_file");
  dir.write("tree/to_file", "now a file");
  fs::remove_all(tree / "to_link");
  fs::create_directory_symlink(outside / "target", tree / "to_link");
  fs::remove_all(tree / "removed");
  // With the tree renamed, the full paths built from `tree` lead nowhere. Only a lookup through
  // the held directory can still find the entries.
  fs::rename(tree, dir / "moved");

  EXPECT_EQ(kind_of(stat_location(parent.entry(tree, "to_file"), nullptr)), Kind::File);
  const PathStatus linked = stat_location(parent.entry(tree, "to_link"), nullptr);
  ASSERT_EQ(kind_of(linked), Kind::Directory);
  ASSERT_EQ(std::get<DirectoryStatus>(linked).entries.size(), 1u);
  EXPECT_EQ(std::get<DirectoryStatus>(linked).entries[0].name, "inner");
  EXPECT_EQ(kind_of(stat_location(parent.entry(tree, "removed"), nullptr)), Kind::Missing);
}

TEST(DirStatus, OnlyADirectoryWithSubdirectoriesIsHeldAndNoMoreThanTheHoldsAllow) {
  TempDir dir;
  dir.write("a/sub/x", "");
  dir.write("b/sub/x", "");
  dir.write("files/x", "");
  auto holds = std::make_shared<DirectoryHolds>(1);
  // The temporary listing dies at the end of the statement, so it could not keep a hold from the
  // checks that follow.
  EXPECT_EQ(listed_and_held(dir / "files", holds).listed.held, nullptr) << "no subdirectory";
  // This listing is named, so it keeps the single hold until it is reset below.
  HeldListing first = listed_and_held(dir / "a", holds);
  EXPECT_NE(first.listed.held, nullptr);
  EXPECT_EQ(listed_and_held(dir / "b", holds).listed.held, nullptr) << "the one hold is taken";
  EXPECT_EQ(listed_and_held(dir / "b", nullptr).listed.held, nullptr) << "a walk without holds holds nothing";
  first.listed.held.reset();
  EXPECT_NE(listed_and_held(dir / "b", holds).listed.held, nullptr) << "the hold was given back";
}

// Whether `status` is the failure of a directory that is there but may not be read.
bool refused(const PathStatus& status) {
  const auto* failed = std::get_if<FailedStatus>(&status);
  return failed != nullptr && failed->error.code == std::errc::permission_denied;
}

// What the caller may not read is a failure, never an empty directory or a missing path. The
// super-user may read everything, so as the super-user the listing runs in a child process that
// has given up that right.
TEST(DirStatus, ADirectoryThatMayNotBeReadFails) {
  TempDir dir;
  dir.write("locked/x", "");
  dir.write("open/locked/x", "");
  // The modes let another user through to the locked directories but not into them. The top is
  // 0711, which allows passing through; "open" is 0705, so it can also be listed, and its
  // subdirectory "locked" lets it be held.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "locked", fs::perms::none);
  fs::permissions(dir / "open" / "locked", fs::perms::none);
  // Returns one bool for both ways of reaching a locked directory, by path and through its held
  // parent, so that a child process can pass the verdict on as its exit status.
  auto check = [&dir] {
    const HeldListing open = listed_and_held(dir / "open", std::make_shared<DirectoryHolds>(1));
    return refused(stat_path(dir / "locked")) && open.listed.held != nullptr &&
           refused(stat_location(open.entry(dir / "open", "locked"), nullptr));
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither unwinds the objects it shares in copy with the
  // parent nor goes on to run further tests.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // The && chain stops at the first step that fails, and the child then reports failure instead
    // of checking with too many rights.
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    ::_exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vesk::revision
