// What a status writes into the repository's stores: a status that finds nothing the one before it
// did not leaves every file of the stores as it was (no bucket replaced, no pack appended to, no
// sync), on a clean tree and on a tree whose changes the status before has seen. Each such write
// costs a synced file replacement, on the road a user takes most.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "vesk/events.h"

namespace vesk::api::testing::status_store_writes {
namespace {

namespace fs = std::filesystem;

std::optional<size_t> status_text_offset(uint32_t type) {
  if (type == VESK_EVENT_REPOSITORY_STATUS_CHANGES) return offsetof(VeskRepositoryStatusChangeEventData, path);
  return std::nullopt;
}

using Host = EventHost<&status_text_offset>;

// An hour ago: far enough back for a status to record the files' times.
const struct timespec kOldTime = {std::time(nullptr) - 3600, 250'000'000};

void write_file(const fs::path& path, const std::string& bytes, const struct timespec& time) {
  std::ofstream(path, std::ios::binary) << bytes;
  const struct timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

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

class StatusStoreWrites : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    commit(RevisionContent{});
    with_repository([&](revision::RepositoryRef repository) {
      revision::MetadataBlob blob;
      revision::populate_branch_metadata(blob, kBranch, "main", "personal", "someone", 1, {});
      ASSERT_TRUE(revision::testing::run(revision::store_branch_metadata(repository, kBranch, blob)).has_value());
    });
  }

  void stage_and_commit(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back((root() / name).string());
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(view(path));
    const VeskCommonArgs record = common();
    VeskFileStageArgs stage{};
    stage.paths = VeskStringViewArray{views.data(), views.size()};
    stage.scan = 1;
    Host staged;
    ASSERT_EQ(vesk_file_stage(&record, &stage, &staged, &Host::callback), 0) << staged.result_text();
    const std::string message = "files";
    VeskRevisionCommitArgs commit_args{};
    commit_args.message = view(message);
    Host committed;
    ASSERT_EQ(vesk_revision_commit(&record, &commit_args, &committed, &Host::callback), 0) << committed.result_text();
  }

  // The paths a status with a scan reports changed, once whatever it stores is on disk: a flush of
  // the repository follows it, so that a write the status leaves to its stores for later is seen
  // as its own.
  std::set<std::string> changed_paths() {
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    const VeskCommonArgs record = common();
    Host host;
    EXPECT_EQ(vesk_repository_status(&record, &args, &host, &Host::callback), 0) << host.result_text();
    Host flushed;
    EXPECT_EQ(vesk_repository_flush(&record, nullptr, &flushed, &Host::callback), 0) << flushed.result_text();
    const auto texts = host.texts_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES);
    return std::set<std::string>(texts.begin(), texts.end());
  }
};

TEST_F(StatusStoreWrites, AStatusThatFindsNothingNewWritesNothing) {
  fs::create_directories(root() / "sub" / "deeper");
  const std::vector<std::string> names = {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "sub/deeper/e.txt"};
  for (const std::string& name : names) write_file(root() / name, "first " + name, kOldTime);
  stage_and_commit(names);
  const fs::path store = root() / ".vesk";

  struct Step {
    const char* what;
    std::vector<std::string> edited;  // given other bytes of the same size and a later time first
    std::set<std::string> reported;
  };
  const Step steps[] = {
      {"a clean tree", {}, {}},
      {"two files changed", {"b.txt", "sub/deeper/e.txt"}, {"b.txt", "sub/deeper/e.txt"}},
      {"one of them back as committed", {"b.txt"}, {"sub/deeper/e.txt"}},
  };
  struct timespec later = kOldTime;
  for (const Step& step : steps) {
    later.tv_sec += 10;
    for (const std::string& name : step.edited) {
      const bool back = std::string(step.what).find("back") != std::string::npos;
      write_file(root() / name, (back ? "first " : "other ") + name, later);
    }
    // A file changed a moment ago gets no time record (its change time is too recent to vouch for
    // it): the files' change times are let fall far enough back for the first status to record them.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // The first status of each step may record what it finds; the next finds nothing new.
    EXPECT_EQ(changed_paths(), step.reported) << step.what;
    const auto before = store_files(store);
    EXPECT_EQ(changed_paths(), step.reported) << step.what;
    EXPECT_EQ(written(before, store_files(store)), std::set<std::string>{})
        << step.what << ": a status that found nothing new wrote these files of the stores";
  }
}

}  // namespace
}  // namespace vesk::api::testing::status_store_writes
