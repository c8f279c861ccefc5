// Where two lines of history meet: locally held lines of several lengths, unrelated lines, a side
// that continues from the server's listing, a side the server cannot help, and server pages that
// would keep a side going without end.
#include "revision/history/branch_history_walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "history_fixture.h"

namespace vesk::revision::testing {
namespace {

// Counts down with both ends included, so descending(30, 1) gives 30 numbers, and none when `from`
// is below `to`. `to` must be at least 1: `n` is unsigned, so `n >= 0` would hold forever.
std::vector<uint64_t> descending(uint64_t from, uint64_t to) {
  std::vector<uint64_t> numbers;
  for (uint64_t n = from; n >= to; --n) numbers.push_back(n);
  return numbers;
}

// Signatures of the half-open range [from, to), in the order of the line: slice(line, 0, 3) names
// indexes 0, 1 and 2, and equal bounds give an empty list. `to` must not pass the end of the line.
std::vector<base::Address> slice(const std::vector<RevisionItem>& line, size_t from, size_t to) {
  return signatures(std::vector<RevisionItem>(line.begin() + from, line.begin() + to));
}

class BranchHistoryWalk : public HistoryTest {
 protected:
  // Runs the walk to its end before returning. The remote is offline unless a test asks for it, so
  // what an ordinary case finds comes from locally kept revisions.
  Result<HistoryWalk, error_set::HistoryError> walk(const base::Address& a, const base::Address& b,
                                                    Remote remote = Remote::Offline) {
    return run(walk_branch_history(a, b, repository(false, remote)));
  }
};

TEST_F(BranchHistoryWalk, LocalLinesMeetAtTheirCommonRevision) {
  // Newest first: index i holds revision 30 - i, so a larger index is an older revision.
  const auto line = history_line(descending(30, 1));
  keep_locally(line);
  struct Case {
    const char* name;
    size_t a;
    size_t b;
  } cases[] = {
      {"the same revision", 0, 0},
      {"three ahead", 0, 3},
      {"three behind", 3, 0},
      {"twenty-five ahead", 0, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto walked = walk(line[c.a].signature, line[c.b].signature);
    ASSERT_TRUE(walked) << describe(walked);
    // On one unbroken line the older of the two starts is itself the meeting point, hence the
    // larger index. For "three ahead" that is index 3: side a lists indexes 0 to 2 and side b
    // lists nothing, since the base belongs to neither side.
    const size_t base = std::max(c.a, c.b);
    EXPECT_EQ(walked->base, line[base].signature);
    EXPECT_EQ(walked->ahead_a, slice(line, c.a, std::max(c.a, base)));
    EXPECT_EQ(walked->ahead_b, slice(line, c.b, std::max(c.b, base)));
  }
}

TEST_F(BranchHistoryWalk, DivergedLinesListBothSides) {
  const auto trunk = history_line({3, 2, 1});
  keep_locally(trunk);
  std::vector<RevisionItem> side = {revision_item(5, {}), revision_item(4, trunk[1].signature)};
  // Built in two steps because revision 5 must name the signature of revision 4, which exists only
  // once that item is made. The side then runs 5, 4 and joins the trunk at revision 2, leaving 3
  // as the trunk's own.
  side[0] = revision_item(5, side[1].signature);
  keep_locally(side);
  auto walked = walk(side[0].signature, trunk[0].signature);
  ASSERT_TRUE(walked) << describe(walked);
  EXPECT_EQ(walked->base, trunk[1].signature);
  EXPECT_EQ(walked->ahead_a, signatures(side));
  EXPECT_EQ(walked->ahead_b, slice(trunk, 0, 1));
}

TEST_F(BranchHistoryWalk, UnrelatedOrOneSidedLinesHaveNoBase) {
  const auto one = history_line({3, 2, 1});
  const auto other = history_line({12, 11});
  keep_locally(one);
  keep_locally(other);
  auto unrelated = walk(one[0].signature, other[0].signature);
  ASSERT_TRUE(unrelated) << describe(unrelated);
  // Lines that never meet are still a successful walk: the base is the zero address and each side
  // is listed down to its last revision.
  EXPECT_EQ(unrelated->base, base::Address{});
  EXPECT_EQ(unrelated->ahead_a, signatures(one));
  EXPECT_EQ(unrelated->ahead_b, signatures(other));

  // A zero address as a start stands for a side without revisions. One such side is accepted; with
  // both, the walk fails with kNoBranchPoint.
  auto one_sided = walk(base::Address{}, other[0].signature);
  ASSERT_TRUE(one_sided) << describe(one_sided);
  EXPECT_TRUE(one_sided->ahead_a.empty());
  EXPECT_EQ(one_sided->base, base::Address{});
  EXPECT_EQ(one_sided->ahead_b, signatures(other));

  auto neither = walk(base::Address{}, base::Address{});
  ASSERT_FALSE(neither);
  EXPECT_EQ(error_set::traced_to_string(neither.error()), kNoBranchPoint);
}

TEST_F(BranchHistoryWalk, ASideMissingLocallyContinuesFromTheServer) {
  const auto line = history_line({6, 5, 4, 3, 2, 1});
  // Revisions 3, 2 and 1 are held locally while the server lists 6 down to 2, so 3 and 2 are known
  // from both places.
  keep_locally(std::vector<RevisionItem>(line.begin() + 3, line.end()));
  offer(std::vector<RevisionItem>(line.begin(), line.begin() + 5));

  // This walk has to come before the connected one, which keeps listed headers locally and would
  // change what an offline walk can find.
  auto unreachable = walk(line[0].signature, line[4].signature, Remote::Offline);
  ASSERT_TRUE(unreachable) << describe(unreachable);
  EXPECT_EQ(unreachable->base, base::Address{}) << "the side that needed the server ends at once";
  EXPECT_TRUE(unreachable->ahead_a.empty());

  auto walked = walk(line[0].signature, line[4].signature, Remote::Connected);
  ASSERT_TRUE(walked) << describe(walked);
  EXPECT_EQ(walked->base, line[4].signature);
  EXPECT_EQ(walked->ahead_a, slice(line, 0, 4)) << "each revision listed once";
  EXPECT_TRUE(walked->ahead_b.empty());
  // One listing, started at the missing revision, is enough; the other side starts at revision 2,
  // which is held locally.
  EXPECT_EQ(listing_starts(), (std::vector<base::Address>{line[0].signature}));
  EXPECT_TRUE(held(line[1].signature)) << "the listed headers are kept locally";
}

TEST_F(BranchHistoryWalk, ServerPagesThatComeBackOrBringNothingEndTheSide) {
  // Pages by the revision a listing starts at, for the two revisions x and y; what the side holds.
  using Pages = std::vector<std::pair<RevisionItem, RevisionListPage>>;
  struct Case {
    const char* name;
    Pages (*pages)(const RevisionItem& x, const RevisionItem& y);
    size_t ahead;  // x, then y
  };
  const Case cases[] = {
      {"a page that names itself as the next", [](const RevisionItem& x, const RevisionItem&) {
         // A page holds its revisions first and the start of the next page last. Here the next
         // start is x again, which has already been listed, so the side ends with x alone.
         return Pages{{x, {{x}, {}, x.signature}}};
       }, 1},
      {"two pages naming each other", [](const RevisionItem& x, const RevisionItem& y) {
         return Pages{{x, {{x}, {}, y.signature}}, {y, {{y}, {}, x.signature}}};
       }, 2},
      {"a page repeating a revision", [](const RevisionItem& x, const RevisionItem& y) {
         return Pages{{x, {{x}, {}, y.signature}}, {y, {{y, x}, {}, y.signature}}};
       }, 2},
      {"an empty page", [](const RevisionItem& x, const RevisionItem& y) {
         // The empty page does name y as the next start, yet the side ends there and y is not
         // listed.
         return Pages{{x, {{}, {}, y.signature}}, {y, {{y}, {}, {}}}};
       }, 0},
  };
  uint64_t number = 100;
  for (const Case& c : cases) {
    // Revisions of their own per case: the listed states are kept locally.
    const RevisionItem x = revision_item(number++, {});
    const RevisionItem y = revision_item(number++, {});
    const Pages pages = c.pages(x, y);
    // Both are cleared so that neither the pages nor the listing count of an earlier case carries
    // over into this one.
    server->pages.clear();
    server->listings.clear();
    for (const auto& [start, page] : pages) server->pages[start.signature] = page;
    auto walked = walk(x.signature, base::Address{}, Remote::Connected);
    ASSERT_TRUE(walked) << c.name << ": " << describe(walked);
    EXPECT_EQ(walked->base, base::Address{}) << c.name;
    const std::vector<base::Address> both{x.signature, y.signature};
    // The expected side is the first `ahead` entries of x, y, so `ahead` may be at most 2.
    EXPECT_EQ(walked->ahead_a, std::vector<base::Address>(both.begin(), both.begin() + c.ahead)) << c.name;
    // Allows one listing per page offered. This catches a walk that asks for a page again but
    // still stops; one that never stopped would hang in the call above instead.
    EXPECT_LE(server->listings.size(), pages.size()) << c.name;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
