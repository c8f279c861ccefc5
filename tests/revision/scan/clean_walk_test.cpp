// The walk of clean subtrees under load: a deep tree whose jobs share directories, hand some to the
// full scan while others walk, and whose lead waits for them, scanned again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include "error_set/traced_text.h"
#include "tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

using Lines = std::vector<std::string>;

class CleanWalk : public TreeScanTest {
 protected:
  // The scan, failing the run rather than hanging it when it does not end: a wake-up the walk's
  // lead misses leaves it waiting for good.
  StateResult<ScanResult> scan_or_fail() {
    auto scanning = std::async(std::launch::async, [this] { return scan(); });
    if (scanning.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "the scan did not end within two minutes\n");
      std::_Exit(1);
    }
    return scanning.get();
  }
};

// A binary tree 7 levels deep with a file in each leaf, walked once its records are written: files
// changed and added in scattered leaves send their directories to the full scan while the walk goes
// on (more of them than are handed over at once). Every round ends and reports each change once
// and counts every other file unchanged.
TEST_F(CleanWalk, ADeepTreeWithScatteredChangesIsWalkedToTheEndEveryTime) {
  constexpr int kDepth = 7;
  std::vector<std::string> leaves;
  std::function<void(const std::string&, NodeId, NodeId, int)> build = [&](const std::string& path, NodeId parent1,
                                                                           NodeId parent2, int depth) {
    if (depth == kDepth) {
      const std::string content = "leaf " + path;
      add_file_both("f.txt", content, parent1, parent2);
      tree.write(path + "/f.txt", content);
      leaves.push_back(path);
      return;
    }
    for (const char* name : {"d0", "d1"}) {
      const std::string below = path.empty() ? name : path + "/" + name;
      build(below, add_dir(state1, name, parent1), add_dir(state2, name, parent2), depth + 1);
    }
  };
  build("", kRootNode, kRootNode, 0);
  const auto first = scan_or_fail();  // writes the files' records
  ASSERT_TRUE(first.has_value()) << error_set::traced_to_string(first.error());
  ASSERT_EQ(scan_change_lines(first->changes), Lines{});

  Lines expected;
  uint64_t modified = 0;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (i % 9 == 2) {
      tree.write(leaves[i] + "/f.txt", "changed, and longer than before: " + leaves[i]);
      expected.push_back("K " + leaves[i] + "/f.txt");
      ++modified;
    }
    if (i % 13 == 5) {
      tree.write(leaves[i] + "/new.txt", "new");
      expected.push_back("A " + leaves[i] + "/new.txt");
    }
  }
  std::sort(expected.begin(), expected.end());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto scanned = scan_or_fail();
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    Lines lines = scan_change_lines(scanned->changes);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(scanned->counters.modified, modified);
    EXPECT_EQ(scanned->counters.unchanged, leaves.size() - modified);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
