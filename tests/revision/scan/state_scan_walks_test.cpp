// The state code's walks behind the revision diff: the working tree against one state through the
// filesystem diff, and two states through the state diff walk.
#include "revision/scan/state_scan_walks.h"

#include <gtest/gtest.h>

#include "revision/diff/filesystem_diff.h"
#include "tree_scan_fixture.h"

namespace vesk::revision::testing {
namespace {

using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so nodes and dirty marks left in the states by
// one test never reach another.
class StateScanWalksTest : public TreeScanTest {
 protected:
  RevisionDiffWalksRef walks = make_state_scan_walks();
};

TEST_F(StateScanWalksTest, TheFilesystemDiffScansTheStateAgainstItselfAndSortsByPath) {
  const NodeId docs = add_dir(state1, "docs", kRootNode);
  const NodeId a = add_file(state1, "a.txt", "alpha", docs);
  add_file(state1, "z.txt", "zulu", kRootNode);
  // The same five bytes in length as the stored "alpha", so size alone cannot tell them apart and
  // the change shows only in the content.
  tree.write("docs/a.txt", "ALPHA");
  tree.write("b.txt", "bravo");
  tree.write("c/d.txt", "delta");

  auto changes = run(diff_against_filesystem<error_set::StateError>(walks, repository, state1, std::nullopt,
                                                                     ScanOptions{3, false}));
  ASSERT_TRUE(changes.has_value());
  // docs matches on both sides and gives no line of its own, while the added directory c is listed
  // as well as the file in it.
  EXPECT_EQ(scan_change_lines(*changes), (Lines{"A b.txt", "A c", "A c/d.txt", "K docs/a.txt", "D z.txt"}));
  // Has to be read before the second diff: with the option false the modified file is reported but
  // its node stays unmarked.
  EXPECT_EQ(node_of(state1, a).flags, node_flags::File);

  // Limited to docs, so b.txt, c and z.txt drop out; the option now true makes the diff write
  // DirtyModify into the node of state1.
  auto below = run(diff_against_filesystem<error_set::StateError>(walks, repository, state1,
                                                                   repo_path_from_str("docs"), ScanOptions{3, true}));
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(scan_change_lines(*below), (Lines{"K docs/a.txt"}));
  EXPECT_EQ(node_of(state1, a).flags, node_flags::File | node_flags::DirtyModify);
}

TEST_F(StateScanWalksTest, TwoStatesAreComparedByTheStateDiff) {
  add_file(state1, "same.txt", "same", kRootNode);
  add_file(state2, "same.txt", "same", kRootNode);
  add_file(state2, "new.txt", "new", kRootNode);
  auto [sender, receiver] = base::bounded_channel<WalkerItem>(kWalkerCapacity);
  // The walk finishes before anything is received, so its items must fit in the channel; here it
  // is one.
  auto walked = run(walks->diff_states_at_paths(RevisionDiffInputs{repository, state1, state2}, std::nullopt,
                                                std::move(sender)));
  ASSERT_TRUE(walked.has_value());
  Lines lines;
  while (auto item = receiver.try_receive()) {
    ASSERT_TRUE(item->has_value());
    lines.push_back(scan_change_line(**item));
  }
  EXPECT_EQ(lines, (Lines{"A new.txt"}));
}

}  // namespace
}  // namespace vesk::revision::testing
