// What the directory scan pairs entries with: the bisection over a child index, and the child
// index of a side (staged deletions left out, a file or link node standing for itself).
#include "revision/scan/directory_scan.h"

#include <gtest/gtest.h>

#include "tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

// Entries are in ascending hash order. Hash 5 sits at positions 1, 2 and 3, and the search must
// answer 3, the last of them. The misses lie before the first entry (0), between two (4) and past
// the end (10 and UINT64_MAX).
TEST(FindChildByHash, FindsTheLastOfEqualHashesAndNothingElse) {
  const std::vector<NodeEntry> entries{{1, 10}, {5, 11}, {5, 12}, {5, 13}, {9, 14}};
  const struct {
    uint64_t hash;
    std::optional<size_t> position;
  } cases[] = {{1, 0}, {5, 3}, {9, 4}, {0, std::nullopt}, {4, std::nullopt}, {10, std::nullopt},
               {UINT64_MAX, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(find_child_by_hash(entries, c.hash), c.position) << c.hash;
  EXPECT_EQ(find_child_by_hash({}, 1), std::nullopt);
  // The largest hash can be a real entry: a search that looked for the hash plus one would wrap to
  // 0 and miss it.
  EXPECT_EQ(find_child_by_hash({{UINT64_MAX, 3}}, UINT64_MAX), 0u);
}

class ChildIndexOfSide : public TreeScanTest {};

TEST_F(ChildIndexOfSide, ListsChildrenWithoutStagedDeletions) {
  const NodeId dir = add_dir(state1, "dir", kRootNode);
  const NodeId kept = add_file(state1, "kept", "k", dir);
  Node deleted = stored_file_record("deleted", "d");
  deleted.flags = node_flags::File | node_flags::StagedDelete;
  add_node(state1, deleted, "deleted", dir);
  const NodeId sub = add_dir(state1, "sub", dir);
  const ScanHandles handles = make_scan_handles(repository, state1);

  auto index = run(build_child_index(ScanSide{handles, repo_path_from_str("dir"), dir}));
  ASSERT_TRUE(index.has_value());
  // Whole vectors are compared, so order counts too: sub comes before kept, though kept was added
  // first.
  EXPECT_EQ(index->entries, (std::vector<NodeEntry>{{hash_name_casefolded("sub"), sub},
                                                    {hash_name_casefolded("kept"), kept}}));
  EXPECT_EQ(index->handles.state, state1);

  auto file = run(build_child_index(ScanSide{handles, repo_path_from_str("dir/kept"), kept}));
  ASSERT_TRUE(file.has_value());
  // The entry's hash is that of the name "kept" alone, not of the path "dir/kept".
  EXPECT_EQ(file->entries, (std::vector<NodeEntry>{{hash_name_casefolded("kept"), kept}}));

  // A side without a node gives an empty index, not an error.
  auto none = run(build_child_index(ScanSide{handles, empty_repo_path(), kNoNode}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->entries.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
