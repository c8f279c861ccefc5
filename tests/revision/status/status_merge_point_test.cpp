// The revision of the parent branch last merged into the current branch: the walk back along first
// parents stops at the branch point or at a merge, passes merges of other branches, and gives the
// all-zero address when the history ends first; a merge whose merged revision cannot be read fails.
#include "revision/status/status_merge_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../history/revision_lines.h"
#include "../util/log_capture.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kBranch = id_of(0xB1), kParentBranch = id_of(0xA1), kOtherBranch = id_of(0xC1);

class ParentMergePoint : public RevisionLineTest {
 protected:
  // The parent branch: p1 <- p2; another branch: o1. The current branch starts at p1:
  // b1 <- b2 (merges p2) <- b3 (merges o1) <- b4.
  void SetUp() override {
    const auto parent_line = store_line({{2, kParentBranch}, {1, kParentBranch}});
    p2 = parent_line[0].signature;
    p1 = parent_line[1].signature;
    o1 = store_line({{1, kOtherBranch}})[0].signature;
    const RevisionItem b1 = revision_item(2, p1);
    const RevisionItem b2 = revision_item(3, b1.signature, p2);
    const RevisionItem b3 = revision_item(4, b2.signature, o1);
    const RevisionItem b4 = revision_item(5, b3.signature);
    keep_locally({b4, b3, b2, b1});
    line = signatures({b4, b3, b2, b1});
  }

  StatusResult<base::Address> search(const base::Address& start, const base::Address& branch_point) {
    return run(find_parent_merge_point(repository(), kBranch, start, branch_point, kParentBranch));
  }

  base::Address p1, p2, o1;
  std::vector<base::Address> line;  // b4, b3, b2, b1
};

TEST_F(ParentMergePoint, TheWalkStopsAtTheLastMergeOfTheParentOrAtTheBranchPoint) {
  struct Case {
    std::string name;
    base::Address start;
    base::Address branch_point;
    base::Address expected;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"a merge of another branch is passed for the parent's merge below it", line[0], p1, p2,
       "Found revision " + base::address32_to_hex_string(p2) + " as last merged in from parent branch"},
      {"the parent's merge itself", line[2], p1, p2, "as last merged in from parent branch"},
      {"no merge before the branch point", line[3], p1, p1,
       "Found branch point " + base::address32_to_hex_string(p1) + " as last merged in from parent branch"},
      {"a history that ends before the branch point", line[3], address_of(0x44), base::Address{}, ""},
      {"no start revision", base::Address{}, p1, base::Address{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto found = search(c.start, c.branch_point);
    ASSERT_TRUE(found.has_value()) << describe(found);
    EXPECT_EQ(*found, c.expected);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

TEST_F(ParentMergePoint, AMergeWhoseMergedRevisionCannotBeReadFails) {
  const RevisionItem broken = revision_item(3, line[3], address_of(0x0D));
  keep_locally({broken});
  auto found = search(broken.signature, p1);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(trace_has(found.error(), "deserializing parent state"));
}

}  // namespace
}  // namespace vesk::revision::testing
