// The merge base of two heads: the bounded search over both histories (a shared revision, both
// lines ending, the depth limit), the matching of two branches' ancestry stacks, and the walk through
// previous merges that finds a base newer than the stacks' one.
#include "revision/branch/merge_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "../history/history_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/metadata/metadata_blob.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

class MergeBase : public HistoryTest {
 protected:
  // A failed search is reported with its trace and then replaced by an empty divergence, so the
  // caller's comparison still runs and the remaining cases of a table are not cut off.
  RevisionDivergence search(const base::Address& source, const base::Address& target, const base::Address& base) {
    auto found = run(find_common_base_revision(repository(), source, target, base));
    EXPECT_TRUE(found.has_value()) << describe(found);
    return found ? *found : RevisionDivergence{};
  }
};

TEST_F(MergeBase, TheSearchFindsTheFirstSharedRevisionOfBothLines) {
  // The line is listed newest first: s[0] is revision number 5 and s[4] is number 1, each the
  // parent of the one before it.
  const auto line = history_line({5, 4, 3, 2, 1});
  keep_locally(line);
  const auto s = signatures(line);
  struct Case {
    const char* what;
    base::Address source, target, base;
    // The expected value is the shared revision, then the steps to it from the source and from the
    // target. From s[0] to s[2] is two steps for the source and none for the target, hence {s[2],
    // 2, 0}.
    RevisionDivergence expected;
  } cases[] = {
      {"equal heads", s[0], s[0], s[4], {s[0], 0, 0}},
      {"target behind source", s[0], s[2], s[4], {s[2], 2, 0}},
      {"source behind target", s[3], s[1], s[4], {s[3], 0, 2}},
      {"only the given base is shared", s[4], s[4], s[4], {s[4], 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(search(c.source, c.target, c.base), c.expected);
    EXPECT_TRUE(log.contains("Found base revision " + revision_divergence_debug_text(c.expected)));
  }
}

TEST_F(MergeBase, LinesThatNeverMeetFallBackToTheGivenBase) {
  // Both lines jump past number 10 without containing the base: 12, 11, 3 on one side and 14, 2 on
  // the other. Each ends below 10, so the search stops there and reports the full line lengths, 3
  // and 2.
  const RevisionItem base = revision_item(10, {});
  const auto source = history_line({12, 11, 3});
  const auto target = history_line({14, 2});
  keep_locally({base});
  keep_locally(source);
  keep_locally(target);
  LogCapture log;
  EXPECT_EQ(search(source[0].signature, target[0].signature, base.signature),
            (RevisionDivergence{base.signature, 3, 2}));
  EXPECT_TRUE(log.contains("Both history lines reached base revision or revision number"));
}

TEST_F(MergeBase, AFirstRevisionAboveTheBaseNumberEndsAtTheDepthLimit) {
  const RevisionItem base = revision_item(10, {});
  const auto source = history_line({12, 11});
  const auto target = history_line({14, 2});
  keep_locally({base});
  keep_locally(source);
  keep_locally(target);
  LogCapture log;
  EXPECT_EQ(search(source[0].signature, target[0].signature, base.signature), (RevisionDivergence{base.signature, 0, 0}));
  EXPECT_TRUE(log.contains("Reached maximum history depth of 500 without finding common base revision, fall back to "
                           "common branch point " + base::address32_to_hex_string(base.signature)));
}

TEST_F(MergeBase, AnUnreadableGivenBaseFailsTheSearch) {
  const auto line = history_line({2, 1});
  keep_locally(line);
  // The two heads do share a revision, as line[1] is the parent of line[0]. The given base is read
  // all the same, and since 0x77 was never kept, the search fails instead of answering line[1].
  auto found = run(find_common_base_revision(repository(), line[0].signature, line[1].signature, address_of(0x77)));
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(trace_has(found.error(), "Failed to deserialize base revision state"));
}

TEST_F(MergeBase, ALineIsExtendedOnlyByABatchNotOlderThanTheBaseNumber) {
  const auto line = history_line({6, 5, 4});
  keep_locally(line);
  std::vector<base::Address> extended;
  // False means that the line was extended and may go on. The batch ends at number 4, which is not
  // older than the limit 4, so all three signatures are taken.
  EXPECT_FALSE(run(extend_history_line(repository(), extended, line[0].signature, 4)));
  EXPECT_EQ(extended, signatures(line)) << "an empty line starts at the given base";
  std::vector<base::Address> kept{line[1].signature};
  // True means that this line has ended. The line already holds a revision, so the empty address
  // given as its start is not used, and the rejected batch leaves the line as it was.
  EXPECT_TRUE(run(extend_history_line(repository(), kept, {}, 5)));
  EXPECT_EQ(kept.size(), 1u) << "the batch ends at number 4, below 5";
  std::vector<base::Address> unknown{address_of(0x66)};
  // A revision that cannot be read also ends the line; it is not passed on as an error.
  EXPECT_TRUE(run(extend_history_line(repository(), unknown, {}, 0)));
}

TEST_F(MergeBase, StacksGiveTheRevisionsToSearchFrom) {
  const base::Id16 source = id_of(1), target = id_of(2), parent = id_of(3), grand = id_of(4);
  const base::Address source_head = address_of(0x10), target_head = address_of(0x20);
  // These two are kept locally because choosing the older of two grandparent points needs their
  // revision numbers, 7 and 9. The other addresses in the table are never kept, so those cases
  // must be decided from the stacks alone.
  const auto older = history_line({7});
  const auto newer = history_line({9});
  keep_locally(older);
  keep_locally(newer);
  const base::Address bp = address_of(0x31), bq = address_of(0x32);
  // A stack entry is a branch point and the branch it was made from, nearest first. If one branch
  // was made directly from the other, its branch point is searched against the other's head, and
  // the other's own branch point becomes the given base.
  struct Case {
    const char* what;
    std::vector<BranchStackEntry> source_stack, target_stack;
    // For siblings the search starts from both branch points, and the second entries supply the
    // given base. With points numbered 9 and 7 the one numbered 7 wins; if a point cannot be read,
    // the source's is taken; without second entries the given base stays zero. Unrelated stacks
    // leave all three addresses zero.
    StackMatch expected;
  } cases[] = {
      {"source left target", {{bp, target}}, {{bq, parent}}, {bp, target_head, bq}},
      {"target left source", {{bp, parent}}, {{bq, source}}, {source_head, bq, bp}},
      {"siblings with one grandparent point", {{bp, parent}, {address_of(0x41), grand}},
       {{bq, parent}, {address_of(0x41), grand}}, {bp, bq, address_of(0x41)}},
      {"siblings: the older of two grandparent points", {{bp, parent}, {newer[0].signature, grand}},
       {{bq, parent}, {older[0].signature, grand}}, {bp, bq, older[0].signature}},
      {"siblings: an unreadable point picks the source's", {{bp, parent}, {address_of(0x42), grand}},
       {{bq, parent}, {older[0].signature, grand}}, {bp, bq, address_of(0x42)}},
      {"siblings without grandparents", {{bp, parent}}, {{bq, parent}}, {bp, bq, {}}},
      {"unrelated", {{bp, parent}}, {{bq, grand}}, {}},
      {"no stacks", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StackMatch match =
        run(match_branch_stacks(repository(), source, source_head, c.source_stack, target, target_head, c.target_stack));
    EXPECT_EQ(match.first, c.expected.first);
    EXPECT_EQ(match.second, c.expected.second);
    EXPECT_EQ(match.given_base, c.expected.given_base);
  }
}

TEST_F(MergeBase, APreviousMergeOfTheTargetBecomesTheBase) {
  const RevisionItem base = revision_item(1, {});
  // Distinct metadata keeps the two second revisions apart.
  const RevisionItem target_1 = revision_item(2, base.signature, {}, address_of(0x01));
  const RevisionItem target_2 = revision_item(3, target_1.signature);
  const RevisionItem source_1 = revision_item(2, base.signature, {}, address_of(0x02));
  // The last argument is the merge's other parent: source_2 continues source_1 and takes in
  // target_1. That puts target_1 in both histories, and its number 2 is newer than the base's 1,
  // so the walk must move the base forward to it.
  const RevisionItem source_2 = revision_item(4, source_1.signature, target_1.signature);
  keep_locally({base, target_1, target_2, source_1, source_2});
  const base::Address found = run(walk_previous_merges(repository(), id_of(1), source_2.signature, id_of(2),
                                                       target_2.signature, base.signature));
  EXPECT_EQ(found, target_1.signature);

  // Without a merge the walk keeps the base it started from.
  const base::Address kept = run(walk_previous_merges(repository(), id_of(1), source_1.signature, id_of(2),
                                                      target_2.signature, base.signature));
  EXPECT_EQ(kept, base.signature);
}

TEST_F(MergeBase, TwoBranchesFromOneParentMeetAtTheirBranchPoint) {
  const auto parent_line = history_line({3, 2, 1});
  // Both heads leave the parent line at parent_line[1], number 2, so the parent's newest revision,
  // number 3, is in neither history and must not be chosen.
  const RevisionItem source_head = revision_item(4, parent_line[1].signature);
  const RevisionItem target_head = revision_item(5, parent_line[1].signature);
  keep_locally(parent_line);
  keep_locally({source_head, target_head});
  for (uint8_t n : {1, 2}) {
    MetadataBlob blob = new_metadata_buffer();
    // Both branches record the same single stack entry, the point they left and parent 9, which
    // makes them siblings without a grandparent point.
    populate_branch_metadata(blob, id_of(n), n == 1 ? "a" : "b", "", "ci", 1, {{parent_line[1].signature, id_of(9)}});
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), id_of(n), std::move(blob))).has_value());
  }
  auto base = run(choose_merge_base(repository(true, Remote::Offline), id_of(1), source_head.signature, id_of(2),
                                    target_head.signature));
  ASSERT_TRUE(base.has_value()) << describe(base);
  EXPECT_EQ(*base, parent_line[1].signature);

  // Unrelated branches (no metadata at all) compare against the empty state.
  auto unrelated = run(choose_merge_base(repository(true, Remote::Offline), id_of(5), source_head.signature, id_of(6),
                                         target_head.signature));
  // Missing metadata is not an error here: the call succeeds with the zero address, so a caller
  // has to be ready to compare against it.
  ASSERT_TRUE(unrelated.has_value());
  EXPECT_EQ(*unrelated, base::Address{});
}

}  // namespace
}  // namespace vesk::revision::testing
