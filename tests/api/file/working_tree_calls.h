// A repository with a branch and an empty first revision, and the calls of the exports that tests on
// its working tree make: stage paths with a scan, commit, and ask a status with a scan which paths
// changed. Files are given times of their own, an hour back, so that a status records them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "api/support/status_change_host.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/util/settled_times.h"
#include "vesk/events.h"

namespace vesk::api::testing {

// An hour ago, at 123.456789 ms past the second: a time of the nanoseconds a fine clock gives.
inline constexpr long kOldTimeNanos = 123'456'789;
inline const struct timespec kOldTime = {std::time(nullptr) - 3600, kOldTimeNanos};

using revision::testing::let_times_settle;

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline void set_times(const std::filesystem::path& path, const struct timespec& time) {
  const struct timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The working-tree paths of files named relative to the root, as the calls take them.
class TreePaths {
 public:
  TreePaths(const std::filesystem::path& root, const std::vector<std::string>& names) {
    for (const std::string& name : names) paths_.push_back((root / name).string());
    for (const std::string& path : paths_) views_.push_back(view(path));
  }
  VeskStringViewArray array() const { return VeskStringViewArray{views_.data(), views_.size()}; }

 private:
  std::vector<std::string> paths_;
  std::vector<VeskStringView> views_;
};

class WorkingTreeCalls : public RevisionQueryTest {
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

  int32_t stage(WorkingCopyHost& host, const std::vector<std::string>& names) {
    const TreePaths paths(root(), names);
    VeskFileStageArgs args{};
    args.paths = paths.array();
    args.scan = 1;
    const VeskCommonArgs record = common();
    return vesk_file_stage(&record, &args, &host, &WorkingCopyHost::callback);
  }

  int32_t commit_call(WorkingCopyHost& host) {
    const std::string message = "edit";
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    const VeskCommonArgs record = common();
    return vesk_revision_commit(&record, &args, &host, &WorkingCopyHost::callback);
  }

  // The paths a status with a scan reports changed.
  std::set<std::string> changed_paths() {
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    const VeskCommonArgs record = common();
    WorkingCopyHost host;
    EXPECT_EQ(vesk_repository_status(&record, &args, &host, &WorkingCopyHost::callback), 0) << host.result_text();
    const auto texts = host.texts_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES);
    return std::set<std::string>(texts.begin(), texts.end());
  }
};

}  // namespace vesk::api::testing
