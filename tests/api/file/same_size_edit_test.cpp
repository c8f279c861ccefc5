// Edits that keep a file's size and its modification time to the millisecond, through the exports on
// a working tree: once a status has recorded the files' times, a rewrite whose times are put back (as
// copying and unpacking tools do), one within the same millisecond, and a file renamed over with the
// same times are each reported modified, and a stage and a commit keep their new bytes. A record of an
// older version, which holds the time alone, still vouches; a file whose time is too recent to vouch
// for gets no record.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "api/file/working_tree_calls.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/time.h"
#include "vesk/events.h"

namespace vesk::api::testing::same_size_edit {
namespace {

namespace fs = std::filesystem;


std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t mtime_ms_of(const fs::path& path) {
  struct stat metadata {};
  EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
  return revision::file_mtime_millis(metadata);
}

// Each file's bytes before and after its edit, all of one size.
std::string bytes_of(char fill) { return std::string(64, fill); }

class SameSizeEdit : public WorkingTreeCalls {
 protected:
  revision::FileMtimeRecord record_of(const std::string& name) {
    revision::FileMtimeRecord recorded;
    with_repository([&](revision::RepositoryRef repository) {
      recorded = revision::testing::run(revision::load_file_mtime(repository, revision::repo_path_from_str(name)));
    });
    return recorded;
  }

  // Writes the record an older version wrote for `name`: its time in milliseconds, nothing after.
  void write_time_alone(const std::string& name, uint64_t mtime_ms) {
    with_repository([&](revision::RepositoryRef repository) {
      const base::Address key = revision::file_mtime_key(repository->instance_id(), revision::repo_path_from_str(name));
      auto stored = revision::testing::run(repository->mutable_store()->store(
          repository->repository_id().bytes, key.bytes, static_cast<uint32_t>(storage::StorePartition::Untyped),
          base::address32_from_u64(mtime_ms).bytes));
      ASSERT_TRUE(stored.has_value());
    });
  }
};

TEST_F(SameSizeEdit, AnEditThatKeepsTheSizeAndTheMillisecondIsStillSeenAndCommitted) {
  struct Case {
    const char* name;
    char before;
    char after;  // 0: left as it is
    // The edit, once the file holds its bytes `before` at kOldTime and a status recorded that.
    void (*edit)(const fs::path& path, const std::string& bytes);
  };
  const Case cases[] = {
      {"times-put-back.bin", 'a', 'A',
       [](const fs::path& path, const std::string& bytes) {
         write_bytes(path, bytes);
         set_times(path, kOldTime);
       }},
      {"same-millisecond.bin", 'b', 'B',
       [](const fs::path& path, const std::string& bytes) {
         write_bytes(path, bytes);
         set_times(path, {kOldTime.tv_sec, kOldTimeNanos + 1});
       }},
      {"renamed-over.bin", 'c', 'C',
       [](const fs::path& path, const std::string& bytes) {
         const fs::path replacement = path.string() + ".new";
         write_bytes(replacement, bytes);
         set_times(replacement, kOldTime);
         fs::rename(replacement, path);
       }},
      {"untouched.bin", 'd', 0, nullptr},
  };
  // Each case at the root and in a directory, which a status of a clean tree walks its own way.
  struct Placed {
    std::string name;
    const Case* edit;
  };
  std::vector<Placed> placed;
  std::vector<std::string> names;
  fs::create_directory(root() / "sub");
  for (const char* directory : {"", "sub/"}) {
    for (const Case& c : cases) {
      placed.push_back(Placed{directory + std::string(c.name), &c});
      names.push_back(placed.back().name);
      write_bytes(root() / placed.back().name, bytes_of(c.before));
      set_times(root() / placed.back().name, kOldTime);
    }
  }
  WorkingCopyHost staged;
  ASSERT_EQ(stage(staged, names), 0) << staged.result_text();
  WorkingCopyHost committed;
  ASSERT_EQ(commit_call(committed), 0) << committed.result_text();
  let_times_settle();
  ASSERT_EQ(changed_paths(), std::set<std::string>{});
  const uint64_t old_ms = mtime_ms_of(root() / "untouched.bin");
  for (const std::string& name : names) EXPECT_EQ(record_of(name).mtime_ms, old_ms) << name << ": not recorded";

  std::set<std::string> edited;
  for (const auto& [name, c] : placed) {
    if (c->edit == nullptr) continue;
    c->edit(root() / name, bytes_of(c->after));
    ASSERT_EQ(mtime_ms_of(root() / name), old_ms) << name;
    edited.insert(name);
  }
  EXPECT_EQ(changed_paths(), edited);

  WorkingCopyHost restaged;
  ASSERT_EQ(stage(restaged, names), 0) << restaged.result_text();
  WorkingCopyHost recommitted;
  ASSERT_EQ(commit_call(recommitted), 0) << recommitted.result_text();
  // The committed bytes, read back from the new revision into files removed from the tree.
  for (const std::string& name : names) fs::remove(root() / name);
  const TreePaths paths(root(), names);
  VeskFileResetArgs reset{};
  reset.paths = paths.array();
  const VeskCommonArgs record = common();
  WorkingCopyHost restored;
  ASSERT_EQ(vesk_file_reset(&record, &reset, &restored, &WorkingCopyHost::callback), 0) << restored.result_text();
  for (const auto& [name, c] : placed) {
    EXPECT_EQ(read_bytes(root() / name), bytes_of(c->after != 0 ? c->after : c->before)) << name;
  }
}

// A record that holds the time alone, as an older version wrote it, still vouches for the file: the
// status does not hash the file, so the record stays as it was rather than being written anew.
TEST_F(SameSizeEdit, ARecordOfAnOlderVersionStillVouchesForTheFile) {
  write_bytes(root() / "kept.bin", bytes_of('k'));
  set_times(root() / "kept.bin", kOldTime);
  WorkingCopyHost staged;
  ASSERT_EQ(stage(staged, {"kept.bin"}), 0) << staged.result_text();
  WorkingCopyHost committed;
  ASSERT_EQ(commit_call(committed), 0) << committed.result_text();
  const uint64_t old_ms = mtime_ms_of(root() / "kept.bin");
  write_time_alone("kept.bin", old_ms);
  let_times_settle();
  EXPECT_EQ(changed_paths(), std::set<std::string>{});
  revision::FileMtimeRecord time_alone;
  time_alone.mtime_ms = old_ms;
  EXPECT_EQ(record_of("kept.bin"), time_alone);
}

// A file whose time is too recent to vouch for (here ahead of the clock) is compared by every status
// and never recorded, so that an edit that keeps its time is still seen.
TEST_F(SameSizeEdit, AFileWhoseTimeIsTooRecentGetsNoRecord) {
  const struct timespec ahead = {std::time(nullptr) + 3600, kOldTimeNanos};
  write_bytes(root() / "ahead.bin", bytes_of('x'));
  set_times(root() / "ahead.bin", ahead);
  WorkingCopyHost staged;
  ASSERT_EQ(stage(staged, {"ahead.bin"}), 0) << staged.result_text();
  WorkingCopyHost committed;
  ASSERT_EQ(commit_call(committed), 0) << committed.result_text();
  let_times_settle();
  EXPECT_EQ(changed_paths(), std::set<std::string>{});
  EXPECT_EQ(record_of("ahead.bin"), revision::FileMtimeRecord{});
  write_bytes(root() / "ahead.bin", bytes_of('y'));
  set_times(root() / "ahead.bin", ahead);
  EXPECT_EQ(changed_paths(), std::set<std::string>{"ahead.bin"});
}

}  // namespace
}  // namespace vesk::api::testing::same_size_edit
