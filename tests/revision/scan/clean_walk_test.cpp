// The walk of clean subtrees under load: a deep tree whose jobs share directories, hand some to the
// full scan while others walk, and whose lead waits for them, scanned again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include "error_set/traced_text.h"
#include "revision/scan/file_mtime_record.h"
#include "revision/scan/mtime_records.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/file_stamp.h"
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

  // Directories d0 and d1 in every directory down to `depth` levels, depth first, in state1 and, with
  // `both`, in state2 too; `leaf` gets each deepest directory's path and its node in each state
  // (kNoNode in state2 without `both`).
  void build_binary_tree(int depth, bool both, const std::function<void(const std::string&, NodeId, NodeId)>& leaf) {
    std::function<void(const std::string&, NodeId, NodeId, int)> build = [&](const std::string& path, NodeId parent1,
                                                                             NodeId parent2, int level) {
      if (level == depth) {
        leaf(path, parent1, parent2);
        return;
      }
      for (const char* name : {"d0", "d1"}) {
        const std::string below = path.empty() ? name : path + "/" + name;
        const NodeId directory1 = add_dir(state1, name, parent1);
        const NodeId directory2 = both ? add_dir(state2, name, parent2) : kNoNode;
        build(below, directory1, directory2, level + 1);
      }
    };
    build("", kRootNode, both ? kRootNode : kNoNode, 0);
  }
};

// A binary tree 7 levels deep with a file in each leaf, walked once its records are written: files
// changed and added in scattered leaves send their directories to the full scan while the walk goes
// on (more of them than are handed over at once). Every round ends and reports each change once
// and counts every other file unchanged.
TEST_F(CleanWalk, ADeepTreeWithScatteredChangesIsWalkedToTheEndEveryTime) {
  constexpr int kDepth = 7;
  std::vector<std::string> leaves;
  build_binary_tree(kDepth, true, [&](const std::string& path, NodeId parent1, NodeId parent2) {
    const std::string content = "leaf " + path;
    add_file_both("f.txt", content, parent1, parent2);
    tree.write(path + "/f.txt", content);
    leaves.push_back(path);
  });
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

// The staged state and the revision read from one stored state, as after a commit, which lays the
// directories out before the files: the second side's preload leaves the blocks the two share to be
// copied from the first, and the walk marks a modified file in the first's blocks as it goes, after
// which the second side can no longer copy such a block; the first gives it a copy as stored before
// its first mark (a directory still without its blocks is put aside, its blocks read, and walked
// again). Every round reports each change exactly once, marks it in the staged state alone and
// counts every other file unchanged.
TEST_F(CleanWalk, ChangesMarkedInBlocksTheRevisionSharesAreWalkedAndReportedExactly) {
  constexpr int kDepth = 6;
  constexpr int kFilesEach = 24;  // the files fill several blocks after the directories' own
  std::vector<std::pair<std::string, NodeId>> leaves;
  build_binary_tree(kDepth, false, [&](const std::string& path, NodeId parent, NodeId) {
    leaves.emplace_back(path, parent);
  });
  std::vector<std::string> files;
  for (const auto& [path, directory] : leaves) {
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      add_file(state1, name, path + "/" + name, directory);
      tree.write(path + "/" + name, path + "/" + name);
      files.push_back(path + "/" + name);
    }
  }
  auto stored = run(store_revision_state(state1, states));
  ASSERT_TRUE(stored.has_value());
  ASSERT_GE(node_block_count(*state1), 3u);
  state1 = *run(deserialize_state(*stored, *states));  // the staged state
  state2 = *run(deserialize_state(*stored, *states));  // the revision
  // The files' records are written only for files older than the racy window of the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto recorded = scan(std::nullopt, kTrackDirty);  // writes the files' records
  ASSERT_TRUE(recorded.has_value()) << error_set::traced_to_string(recorded.error());
  ASSERT_EQ(scan_change_lines(recorded->changes), Lines{});

  // Reopened, as the next call finds them: nothing of either state in memory.
  state1 = *run(deserialize_state(*stored, *states));
  state2 = *run(deserialize_state(*stored, *states));
  Lines expected;
  for (size_t i = 7; i < files.size(); i += 41) {
    tree.write(files[i], "changed in place: " + files[i]);
    expected.push_back("K " + files[i]);
  }
  std::sort(expected.begin(), expected.end());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto scanned = scan(std::nullopt, kTrackDirty);
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    Lines lines = scan_change_lines(scanned->changes);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(scanned->counters.modified, expected.size());
    EXPECT_EQ(scanned->counters.unchanged, files.size() - expected.size());
  }
  const std::string first_changed = files[7];
  const NodeId marked1 = run(find_node_link(state1, *states, first_changed))->node;
  const NodeId marked2 = run(find_node_link(state2, *states, first_changed))->node;
  EXPECT_EQ(node_of(state1, marked1).flags & node_flags::Dirty, node_flags::Dirty);
  EXPECT_EQ(node_of(state2, marked2).flags & node_flags::Dirty, 0);

  // A scan of one directory preloads nothing: reopened, the states hold none of its blocks, and the
  // walk puts aside every directory below it, reads their blocks and walks them again.
  state1 = *run(deserialize_state(*stored, *states));
  state2 = *run(deserialize_state(*stored, *states));
  Lines below_d1;
  for (const std::string& line : expected) {
    if (line.starts_with("K d1/")) below_d1.push_back(line);
  }
  ASSERT_FALSE(below_d1.empty());
  const auto scanned = scan(std::string("d1"), kTrackDirty);
  ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
  Lines lines = scan_change_lines(scanned->changes);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, below_d1);
  EXPECT_EQ(scanned->counters.modified, below_d1.size());
  EXPECT_EQ(scanned->counters.unchanged, files.size() / 2 - below_d1.size());
}

// Files written again with their own content, in scattered leaves: those never marked are found
// unchanged by their hash and get new records, those a change had marked and that are written back
// to what was committed lose their marks. Nothing is reported, every file counts unchanged, and the
// scan after finds every record vouching for its file and no mark left.
TEST_F(CleanWalk, FilesRewrittenWithTheirContentSettleAndDirtyOnesLoseTheirMarks) {
  constexpr int kDepth = 6;
  std::vector<std::tuple<std::string, NodeId, std::string>> files;  // path, side-1 node, content
  build_binary_tree(kDepth, true, [&](const std::string& path, NodeId parent1, NodeId parent2) {
    for (const char* name : {"a.txt", "b.txt"}) {
      const std::string file = path + "/" + name;
      const NodeId node = add_file_both(name, "content of " + file, parent1, parent2).first;
      tree.write(file, "content of " + file);
      files.emplace_back(file, node, "content of " + file);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto recorded = scan(std::nullopt, kTrackDirty);  // writes the files' records
  ASSERT_TRUE(recorded.has_value()) << error_set::traced_to_string(recorded.error());
  ASSERT_EQ(scan_change_lines(recorded->changes), Lines{});

  std::vector<size_t> touched, marked;
  for (size_t i = 3; i < files.size(); i += 7) touched.push_back(i);
  for (size_t i = 5; i < files.size(); i += 11) marked.push_back(i);
  for (size_t i : marked) tree.write(std::get<0>(files[i]), "changed: " + std::get<2>(files[i]));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto changed = scan(std::nullopt, kTrackDirty);
  ASSERT_TRUE(changed.has_value()) << error_set::traced_to_string(changed.error());
  ASSERT_EQ(changed->changes.size(), marked.size());
  for (size_t i : marked) {
    ASSERT_EQ(node_of(state1, std::get<1>(files[i])).flags & node_flags::Dirty, node_flags::Dirty);
  }

  for (size_t i : touched) tree.write(std::get<0>(files[i]), std::get<2>(files[i]));
  for (size_t i : marked) tree.write(std::get<0>(files[i]), std::get<2>(files[i]));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto scanned = scan(std::nullopt, kTrackDirty);
    ASSERT_TRUE(scanned.has_value()) << error_set::traced_to_string(scanned.error());
    EXPECT_EQ(scan_change_lines(scanned->changes), Lines{});
    EXPECT_EQ(scanned->counters.modified, 0u);
    EXPECT_EQ(scanned->counters.unchanged, files.size());
  }
  for (const auto& [path, node, content] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(node_of(state1, node).flags & node_flags::Dirty, 0);
    struct stat metadata {};
    ASSERT_EQ(::stat((tree / path).c_str(), &metadata), 0);
    EXPECT_TRUE(record_vouches(run(load_file_mtime(repository, repo_path_from_str(path))), file_stamp_of(metadata)));
  }
}

}  // namespace
}  // namespace vesk::revision::testing
