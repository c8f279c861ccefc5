// What a status writes into the repository's stores: a status that finds nothing the one before it
// did not leaves every file of the stores as it was (no bucket replaced, no pack appended to, no
// sync), on a clean tree and on a tree whose changes the status before has seen. Each such write
// costs a synced file replacement, on the road a user takes most.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/file/working_tree_calls.h"

namespace vesk::api::testing::status_store_writes {
namespace {

namespace fs = std::filesystem;

// What a write of a file changes: its inode (a replacement), its size and its times.
struct FileState {
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

int64_t nanos(const struct timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// Every file below `store`, by its path there.
std::map<std::string, FileState> store_files(const fs::path& store) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    struct stat metadata {};
    if (::lstat(entry.path().c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) continue;
    files[fs::relative(entry.path(), store).string()] =
        FileState{metadata.st_ino, metadata.st_size, nanos(metadata.st_mtim), nanos(metadata.st_ctim)};
  }
  return files;
}

// The files whose state differs between `before` and `after`, or that only one of them has.
std::set<std::string> written(const std::map<std::string, FileState>& before,
                              const std::map<std::string, FileState>& after) {
  std::set<std::string> names;
  for (const auto& [name, state] : before) {
    const auto found = after.find(name);
    if (found == after.end() || !(found->second == state)) names.insert(name);
  }
  for (const auto& [name, state] : after) {
    if (!before.contains(name)) names.insert(name);
  }
  return names;
}

class StatusStoreWrites : public WorkingTreeCalls {
 protected:
  // The paths a status with a scan reports changed, once whatever it stores is on disk: a flush of
  // the repository follows it, so that a write the status leaves to its stores for later is seen
  // as its own.
  std::set<std::string> changed_paths_flushed() {
    const std::set<std::string> changed = changed_paths();
    const VeskCommonArgs record = common();
    WorkingCopyHost flushed;
    EXPECT_EQ(vesk_repository_flush(&record, nullptr, &flushed, &WorkingCopyHost::callback), 0) << flushed.result_text();
    return changed;
  }
};

TEST_F(StatusStoreWrites, AStatusThatFindsNothingNewWritesNothing) {
  fs::create_directories(root() / "sub" / "deeper");
  const std::vector<std::string> names = {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "sub/deeper/e.txt"};
  for (const std::string& name : names) {
    write_bytes(root() / name, "first " + name);
    set_times(root() / name, kOldTime);
  }
  WorkingCopyHost staged;
  ASSERT_EQ(stage(staged, names), 0) << staged.result_text();
  WorkingCopyHost committed;
  ASSERT_EQ(commit_call(committed), 0) << committed.result_text();
  const fs::path store = root() / ".vesk";

  struct Step {
    const char* what;
    std::vector<std::string> edited;  // given other bytes of the same size and a later time first
    bool back = false;                // the edit puts the committed bytes back
    std::set<std::string> reported;
  };
  const Step steps[] = {
      {"a clean tree", {}, false, {}},
      {"two files changed", {"b.txt", "sub/deeper/e.txt"}, false, {"b.txt", "sub/deeper/e.txt"}},
      {"one of them back as committed", {"b.txt"}, true, {"sub/deeper/e.txt"}},
  };
  struct timespec later = kOldTime;
  for (const Step& step : steps) {
    later.tv_sec += 10;
    for (const std::string& name : step.edited) {
      write_bytes(root() / name, (step.back ? "first " : "other ") + name);
      set_times(root() / name, later);
    }
    let_times_settle();
    // The first status of each step may record what it finds; the next finds nothing new.
    EXPECT_EQ(changed_paths_flushed(), step.reported) << step.what;
    const auto before = store_files(store);
    EXPECT_EQ(changed_paths_flushed(), step.reported) << step.what;
    EXPECT_EQ(written(before, store_files(store)), std::set<std::string>{})
        << step.what << ": a status that found nothing new wrote these files of the stores";
  }
}

}  // namespace
}  // namespace vesk::api::testing::status_store_writes
