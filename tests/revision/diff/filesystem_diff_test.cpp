/*
 * Runs the filesystem diff over scripted walks and checks the sorted list, the log records and the
 * error text it gives back. Each test scripts a FakeWalks under the path to be scanned, with ""
 * for the whole repository, and a helper blocks until the diff has finished. The walks are shared
 * with the diff, so a test can afterwards ask them what was walked and with which options. Where
 * logs matter, the capture is created before the diff runs.
 */
#include "revision/diff/filesystem_diff.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "fake_walks.h"
#include "revision/util/log_capture.h"

namespace vesk::revision {
namespace {

using error_set::RevisionDiffError;
using testing::FakeWalks;
using testing::sends;
using Listed = Result<std::vector<NodeChange>, RevisionDiffError>;

// The repository may be null because the fake scan ignores both it and the state.
Listed filesystem_diff_of(std::shared_ptr<FakeWalks> walks, std::optional<RepoPath> path) {
  return base::block_on(diff_against_filesystem<RevisionDiffError>(walks, nullptr, new_empty_state(),
                                                                    std::move(path), ScanOptions{}));
}

std::vector<std::string> texts(const std::vector<NodeChange>& changes) {
  std::vector<std::string> out;
  for (const auto& change : changes) out.emplace_back(change.path.text());
  return out;
}

TEST(FilesystemDiff, TheWholeRepositoryComesBackSortedByPathBytes) {
  testing::LogCapture logs;
  auto walks = std::make_shared<FakeWalks>();
  walks->script("", sends({"b", "a/b", "B", "a-b", "a"}));
  auto listed = filesystem_diff_of(walks, std::nullopt);
  ASSERT_TRUE(listed);
  // Order is by byte value: upper case sorts before lower case, and "a-b" before "a/b" because '-'
  // is 0x2D and '/' is 0x2F.
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{"B", "a", "a-b", "a/b", "b"}));
  EXPECT_EQ(walks->walked(), (std::vector<std::string>{"<whole tree>"}));
  ASSERT_TRUE(walks->scan_options());
  EXPECT_EQ(walks->scan_options()->filter_selection, 3);
  EXPECT_FALSE(walks->scan_options()->track_dirty);

  auto records = logs.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 2u);
  EXPECT_EQ(records[0].target, "vesk_revision::diff");
  EXPECT_EQ(records[0].message, "Calculating deltas against filesystem for full repository");
  EXPECT_EQ(records[1].message, "Found 5 file system changes");
}

TEST(FilesystemDiff, APathIsScannedAndNamedInTheLog) {
  testing::LogCapture logs;
  auto walks = std::make_shared<FakeWalks>();
  walks->script("src", sends({"src/z", "src/a"}));
  auto listed = filesystem_diff_of(walks, repo_path_from_str("src"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{"src/a", "src/z"}));
  EXPECT_TRUE(logs.contains("Calculating deltas against filesystem path: src"));
}

TEST(FilesystemDiff, AFailedScanCarriesTheContext) {
  auto walks = std::make_shared<FakeWalks>();
  // The scan has already appended "a" when it fails; the caller gets the error with its context
  // and no partial list.
  walks->script("", sends({"a"}).failing_with("cannot read"));
  auto listed = filesystem_diff_of(walks, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(error_set::traced_to_string(listed.error()), "calculating filesystem diff: cannot read");
}

}  // namespace
}  // namespace vesk::revision
