// The reported pair test: the same answer as the plain one, and for each excluded path one event 102
// to the caller naming the filter that matched and the path as given.
#include "revision/filter/filter_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "support/event_payload.h"

namespace vesk::revision {
namespace {

// One reported event, copied out of its payload so it can be checked after the callback has
// returned.
struct FilteredPath {
  uint8_t by_view;
  std::string path;
  bool terminated;
};

std::vector<FilteredPath> g_reported;
uint32_t g_other_events = 0;

// Sorts incoming events: path-filtered ones are kept in full, the rest are just counted so a test
// can require that there were none.
void record(const VeskEvent& event, std::shared_ptr<const void> owned) {
  if (event.type != VESK_EVENT_PATH_FILTERED) {
    ++g_other_events;
    return;
  }
  auto data = vesk_test::event_payload<VeskPathFilteredEventData>(event);
  // The last value looks at the byte just after the path's length, which checks that receivers may
  // also treat the path as a C string.
  g_reported.push_back(FilteredPath{data.second_filter, std::string(data.path.ptr, data.path.len),
                                    data.path.ptr[data.path.len] == '\0'});
}

Filter excluding(std::string_view pattern) {
  Filter filter;
  EXPECT_TRUE(add_filter_exclusion(filter, pattern));
  return filter;
}

class FilterEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reported.clear();
    g_other_events = 0;
    base::set_call_event_sender(&record);
  }
  // The recorder is taken out again so calls made after this test do not reach it.
  void TearDown() override { base::set_call_event_sender(nullptr); }
};

TEST_F(FilterEvent, EachExcludedPathIsReportedWithTheFilterThatMatched) {
  const FilterPair pair{excluding("*.o"), excluding("docs/")};
  struct Case {
    const char* path;
    bool is_directory;
    uint16_t mask;
    int reported_by_view;  // -1: not excluded, nothing sent
  };
  // The pair holds "*.o" as the ignore filter and "docs/" as the view filter. "docs/x.o" matches
  // both, and 0 is expected because the ignore filter is named first; "docs/x.txt" matches only
  // the second and gives 1. "Docs" as a plain file stays in, since the trailing slash limits that
  // rule to directories. A mask of 0 consults neither filter.
  const Case cases[] = {
      {"Src/Main.O", false, kIgnoreFilterBit, 0},
      {"Src/Main.O", false, kViewFilterBit, -1},
      {"Docs", true, kViewFilterBit, 1},
      {"Docs", false, kViewFilterBit, -1},
      {"docs/x.o", false, kIgnoreFilterBit | kViewFilterBit, 0},
      {"docs/x.txt", false, kIgnoreFilterBit | kViewFilterBit, 1},
      {"a.txt", false, kIgnoreFilterBit | kViewFilterBit, -1},
      {"a.o", false, 0, -1},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so the size check below counts the events of a single call.
    g_reported.clear();
    const RepoPath path = repo_path_from_str(c.path);
    const bool excluded = filter_pair_matches_reported(pair, path, c.is_directory, c.mask);
    // The plain test runs on the same input and must agree, whether or not an event is sent.
    EXPECT_EQ(excluded, filter_pair_matches(pair, path, c.is_directory, c.mask)) << c.path;
    if (c.reported_by_view < 0) {
      EXPECT_FALSE(excluded) << c.path;
      EXPECT_TRUE(g_reported.empty()) << c.path;
      continue;
    }
    EXPECT_TRUE(excluded) << c.path;
    ASSERT_EQ(g_reported.size(), 1u) << c.path;
    EXPECT_EQ(g_reported[0].by_view, c.reported_by_view) << c.path;
    // Matching ignores case, but the reported path must keep the caller's spelling, such as
    // "Src/Main.O".
    EXPECT_EQ(g_reported[0].path, c.path) << "case kept";
    EXPECT_TRUE(g_reported[0].terminated) << c.path;
  }
  EXPECT_EQ(g_other_events, 0u);
}

// Both filters exclude everything here, yet the empty path is kept and no event is sent for it.
TEST_F(FilterEvent, TheRootIsNeverReported) {
  const FilterPair everything{excluding("**"), excluding("**")};
  EXPECT_FALSE(filter_pair_matches_reported(everything, empty_repo_path(), true, kIgnoreFilterBit | kViewFilterBit));
  EXPECT_TRUE(g_reported.empty());
}

// Reporting is optional: with no sender installed the path is still excluded and nothing is
// recorded.
TEST_F(FilterEvent, WithoutASenderTheAnswerStands) {
  base::set_call_event_sender(nullptr);
  const FilterPair pair{excluding("*.o"), {}};
  EXPECT_TRUE(filter_pair_matches_reported(pair, repo_path_from_str("a.o"), false, kIgnoreFilterBit));
  EXPECT_TRUE(g_reported.empty());
}

}  // namespace
}  // namespace vesk::revision
