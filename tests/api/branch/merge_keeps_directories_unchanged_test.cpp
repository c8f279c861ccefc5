// A merge left pending by a conflict, where a file two directories deep merges cleanly as text into
// this branch's own bytes: the merge stages the directories above it while it is pending, yet no
// status lists them or the file, and once the conflict is resolved the merge's revision differs
// from this branch's only in the conflicted file.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

std::optional<size_t> revision_diff_path(uint32_t type) {
  if (type == VESK_EVENT_REVISION_DIFF) return offsetof(VeskRevisionDiffChangeEventData, path);
  return std::nullopt;
}
using DiffHost = EventHost<&revision_diff_path>;

// The paths the revision diff from `source` to `target` lists.
std::vector<std::string> revision_diff(const OfflineWorkingCopy& copy, const std::string& source,
                                       const std::string& target) {
  VeskRevisionDiffArgs args{};
  args.revision_source = view(source);
  args.revision_target = view(target);
  const std::string root = copy.root().string();
  VeskCommonArgs record{};
  record.repository_path = view(root);
  record.offline = 1;
  DiffHost host;
  EXPECT_EQ(vesk_revision_diff(&record, &args, &host, &DiffHost::callback), 0) << host.result_text();
  return host.texts_of(VESK_EVENT_REVISION_DIFF);
}

TEST(MergeKeepsDirectoriesUnchanged, ACleanTextMergeGivingBackThisSidesBytesMarksNoDirectory) {
  OfflineWorkingCopy copy;
  copy.write("b.txt", "tau\n");
  copy.write("d/e/a.txt", "a\nb\nc\nd\ne\nf\n");
  copy.write("d/e/keep.txt", "k\n");
  copy.write("d/other.txt", "o\n");
  copy.commit("base");
  ASSERT_EQ(copy.branch_off("b2").code, 0);
  copy.write("b.txt", "delta\n");
  copy.write("d/e/a.txt", "a\nB\nc\nd\ne\nf\n");
  copy.commit("theirs");
  ASSERT_EQ(copy.switch_to("main").code, 0);
  copy.write("b.txt", "gamma\n");
  copy.write("d/e/a.txt", "a\nB\nc\nd\ne\nF\n");
  const std::string mine = copy.commit("mine");
  const OfflineWorkingCopy::Tree before = copy.tree();

  const CallOutcome merged = copy.merge("b2");
  ASSERT_EQ(merged.code, 0) << merged;
  const std::vector<std::string> conflict = {"b.txt"};
  EXPECT_EQ(copy.changed_paths(true), conflict);
  EXPECT_EQ(copy.marked_paths(), conflict);
  EXPECT_EQ(copy.tree().at("d/e/a.txt"), before.at("d/e/a.txt"));

  copy.write("b.txt", "resolved\n");
  ASSERT_EQ(copy.resolve_merge("b.txt").code, 0);
  EXPECT_EQ(copy.changed_paths(true), conflict);
  ASSERT_EQ(copy.commit_staged("merged").code, 0);
  EXPECT_TRUE(copy.changed_paths(true).empty());
  EXPECT_EQ(revision_diff(copy, mine, copy.last_revision()), conflict);
}

}  // namespace
}  // namespace vesk::api::testing
