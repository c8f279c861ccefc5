#include "revision/util/dir_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/runtime/runtime.h"
#include "revision/util/hashing.h"
#include "temp_dir.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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
  ASSERT_EQ(entries.size(), 4u) << "the dangling link is left out";
  EXPECT_EQ(entries.at("file.txt").metadata.st_size, 5);
  EXPECT_TRUE(S_ISREG(entries.at("file.txt").metadata.st_mode));
  EXPECT_TRUE(S_ISDIR(entries.at("dirlink").metadata.st_mode)) << "the link's target, under the link's name";
  EXPECT_EQ(entries.at("Sub").name_hash, hash_name_casefolded("sub"));
  const std::string replaced = "bad\xEF\xBF\xBDname";
  ASSERT_TRUE(entries.count(replaced));
  EXPECT_EQ(entries.at(replaced).name_hash, hash_name_casefolded(replaced));
  EXPECT_FALSE(entries.count("dangling"));
}

TEST(DirStatus, EmptyAndUnopenableDirectoriesEndAtOnce) {
  TempDir dir;
  EXPECT_TRUE(drain(spawn_fs_blocking(dir.path())).empty());
  EXPECT_TRUE(drain(spawn_fs_blocking(dir / "absent")).empty());
}

TEST(DirStatus, StatPathClassifies) {
  TempDir dir;
  auto file = dir.write("real.txt", "abc");
  fs::create_symlink(file, dir / "Link.txt");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  dir.write("d/x", "");

  auto linked = stat_path(dir / "Link.txt");
  ASSERT_TRUE(std::holds_alternative<FileStatus>(linked));
  EXPECT_EQ(std::get<FileStatus>(linked).name, "Link.txt");
  EXPECT_EQ(std::get<FileStatus>(linked).metadata.st_size, 3);
  EXPECT_EQ(std::get<FileStatus>(linked).name_hash, hash_name_casefolded("link.txt"));
  EXPECT_TRUE(std::holds_alternative<MissingStatus>(stat_path(dir / "pipe")));
  EXPECT_TRUE(std::holds_alternative<MissingStatus>(stat_path(dir / "absent")));
  auto directory = stat_path(dir / "d");
  ASSERT_TRUE(std::holds_alternative<DirectoryStatus>(directory));
  const std::vector<FileStatus>& entries = std::get<DirectoryStatus>(directory).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x");
}

TEST(DirStatus, StatPathListsADirectoryWhole) {
  TempDir dir;
  constexpr int kFiles = 150;  // more than a listing reserves room for
  for (int i = 0; i < kFiles; ++i) dir.write("many/f" + std::to_string(i), std::to_string(i));
  fs::create_directory(dir / "many" / "Sub");

  auto directory = stat_path(dir / "many");
  ASSERT_TRUE(std::holds_alternative<DirectoryStatus>(directory));
  std::map<std::string, FileStatus> by_name;
  for (FileStatus& entry : std::get<DirectoryStatus>(directory).entries) by_name.emplace(entry.name, entry);
  ASSERT_EQ(by_name.size(), size_t{kFiles + 1});
  EXPECT_EQ(by_name.at("f42").metadata.st_size, 2);
  EXPECT_EQ(by_name.at("f42").name_hash, hash_name_casefolded("f42"));
  EXPECT_TRUE(S_ISDIR(by_name.at("Sub").metadata.st_mode));
  EXPECT_EQ(by_name.at("Sub").name_hash, hash_name_casefolded("sub"));
}

}  // namespace
}  // namespace vesk::revision
