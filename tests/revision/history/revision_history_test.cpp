// The history walk: where it starts for each kind of option, the bounds by count, date and branch,
// the branch and entry events with each revision's metadata, and the refused option pair.
#include "revision/history/revision_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision_lines.h"
#include "vesk/events.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

const base::Id16 kMain = id_of(0x31);
const base::Id16 kFeature = id_of(0x33);

// Runs history walks over two joined lines and reads the result from the events they send. Each
// timestamp is the revision number times 100, which lets the date cases be worked out from the
// numbers.
class RevisionHistory : public RevisionLineTest {
 protected:
  // main: 1..3, then feature branched off at 3: 4..6 (newest first in `line`).
  void SetUp() override {
    // The trunk has to be stored first, since the signature of its newest revision is the parent
    // of feature's revision 4.
    trunk = store_line({{3, kMain, 300}, {2, kMain, 200}, {1, kMain, 100}});
    feature = store_line({{6, kFeature, 600}, {5, kFeature, 500}, {4, kFeature, 400}}, trunk[0].signature);
    // The anchor is on revision 5 while feature's head is 6, so a walk from the current revision
    // cannot be mistaken for one from the head.
    set_anchor(feature[1].signature, kFeature);
    set_head(kFeature, feature[0].signature);
    set_head(kMain, trunk[0].signature);
    // Only feature gets a name; main is reached by its id in hexadecimal.
    put_mapping("feature", kFeature);
  }

  // The counter restarts with each walk, so it can be compared with the entries of that walk
  // alone. The repository is offline, which leaves the local store and heads as the only source.
  HistoryResult walk(HistoryOptions options) {
    metadata_blobs = 0;
    MetadataEntrySender count = [this](std::span<const uint8_t>) {
      ++metadata_blobs;
      return Result<void, error_set::MetadataError>{};
    };
    return run(revision_history(repository(true, Remote::Offline), std::move(options), count));
  }

  // The revision numbers of the entry events, in order.
  std::vector<uint64_t> listed(const EventRecorder& recorder) {
    std::vector<uint64_t> numbers;
    for (const auto& entry : recorder.data_of<VeskRevisionHistoryEntryEventData>(VESK_EVENT_REVISION_HISTORY_ENTRY)) {
      numbers.push_back(entry.revision_number);
    }
    return numbers;
  }

  std::vector<RevisionItem> trunk;
  std::vector<RevisionItem> feature;
  int metadata_blobs = 0;
};

TEST_F(RevisionHistory, StartsAndBounds) {
  // With date 250 the walk lists 500, 400 and 300 and stops before 200; with 401 it stops before
  // 400. With only_branch the list still ends with 3, a main revision: the branch point is
  // included, and 2 is not.
  struct Case {
    const char* name;
    HistoryOptions options;
    std::vector<uint64_t> listed;
  } cases[] = {
      {"the current revision, not the head", {}, {5, 4, 3, 2, 1}},
      {"the local head", {.local = true}, {6, 5, 4, 3, 2, 1}},
      {"a revision", {.revision = "@4"}, {4, 3, 2, 1}},
      {"a branch", {.branch = "feature"}, {6, 5, 4, 3, 2, 1}},
      {"a branch by id", {.branch = base::id16_to_hex_string(kMain)}, {3, 2, 1}},
      {"length 1", {.length = 1}, {5}},
      {"length 2", {.revision = "@6", .length = 2}, {6, 5}},
      {"a date", {.date = 250}, {5, 4, 3}},
      {"a date between", {.revision = "@6", .date = 401}, {6, 5}},
      {"a date after the start", {.date = 10000}, {}},
      {"only the branch", {.only_branch = true}, {5, 4, 3}},
      {"only the branch of a named branch", {.branch = "feature", .only_branch = true}, {6, 5, 4, 3}},
      {"only the branch of a revision", {.revision = "feature@LATEST", .only_branch = true}, {6, 5, 4, 3}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder recorder;
    auto walked = walk(c.options);
    ASSERT_TRUE(walked) << describe(walked);
    EXPECT_EQ(listed(recorder), c.listed);
    auto types = recorder.types();
    std::erase(types, VESK_EVENT_REVISION_RESOLVED);  // resolving "@4" looks the number up
    // A walk that lists nothing sends no begin event either, so a receiver cannot count on one for
    // each successful call.
    if (c.listed.empty()) {
      EXPECT_TRUE(types.empty());
      continue;
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), VESK_EVENT_REVISION_HISTORY_BEGIN);
    EXPECT_EQ(std::count(types.begin(), types.end(), VESK_EVENT_REVISION_HISTORY_BEGIN), 1);
    EXPECT_EQ(metadata_blobs, int(c.listed.size())) << "each listed revision's metadata is sent";
  }
}

TEST_F(RevisionHistory, ZeroLengthListsAHundred) {
  std::vector<RevisionSpec> specs;
  // Builds 120 revisions, more than the default length, so a walk without a cap would list them
  // all. The unsigned counter ends the loop at 0 without wrapping.
  for (uint64_t n = 120; n >= 1; --n) specs.push_back({n, kMain});
  const auto line = store_line(specs);
  EventRecorder recorder;
  HistoryOptions options;
  // No head points to this line, so it is addressed by its full signature rather than by a number
  // on the current branch.
  options.revision = base::address32_to_hex_string(line[0].signature);
  ASSERT_TRUE(walk(options));
  EXPECT_EQ(listed(recorder).size(), kDefaultHistoryLength);
}

TEST_F(RevisionHistory, TheEventsDescribeTheRevisionsAndTheirBranch) {
  EventRecorder recorder;
  HistoryOptions options;
  options.branch = "feature";
  options.length = 2;
  ASSERT_TRUE(walk(options));
  auto begin = recorder.data_of<VeskRevisionHistoryBranchEventData>(VESK_EVENT_REVISION_HISTORY_BEGIN);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(id16_of(begin[0].repository), repository_id);
  EXPECT_EQ(id16_of(begin[0].branch), kFeature);
  auto entries = recorder.data_of<VeskRevisionHistoryEntryEventData>(VESK_EVENT_REVISION_HISTORY_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(address_of(entries[0].revision), feature[0].signature);
  EXPECT_EQ(address_of(entries[0].parent), feature[1].signature);
  EXPECT_EQ(address_of(entries[0].merge_parent), base::Address{});

  // Recorders share one static list, and constructing this one clears it. From here `recorder`
  // would also show the second walk's events; `begin` and `entries` are copies and keep the first
  // walk's.
  EventRecorder by_metadata;
  HistoryOptions current;
  current.length = 1;
  ASSERT_TRUE(walk(current));
  // The walk starts at revision 5, whose metadata names feature, and the begin event takes its
  // branch from there.
  auto from_metadata = by_metadata.data_of<VeskRevisionHistoryBranchEventData>(VESK_EVENT_REVISION_HISTORY_BEGIN);
  ASSERT_EQ(from_metadata.size(), 1u);
  EXPECT_EQ(id16_of(from_metadata[0].branch), kFeature) << "without a branch option, the first revision's";
}

TEST_F(RevisionHistory, Failures) {
  // A single revision whose metadata holds a message but no branch, joined to neither of the
  // fixture's lines.
  const auto bare = store_line({{1, std::nullopt}});
  struct Case {
    const char* name;
    HistoryOptions options;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"both options", {.revision = "@1", .branch = "feature"}, ErrorKind::Internal,
       "cannot specify both revision and branch in history options"},
      {"an unknown revision", {.revision = "@77"}, ErrorKind::RevisionNotFound, "revision not found: @77"},
      {"no branch to report", {.revision = base::address32_to_hex_string(bare[0].signature)}, ErrorKind::Internal,
       "getting branch from metadata: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder recorder;
    auto walked = walk(c.options);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().inner.kind(), c.kind) << describe(walked);
    // Searching backwards from position 0 is a test for a prefix, which lets the last case leave
    // out the underlying error that follows the colon.
    EXPECT_EQ(error_set::traced_to_string(walked.error()).rfind(c.text, 0), 0u) << describe(walked);
    // A refused or failed walk must fail before it sends its first event, or a receiver would see
    // a history begin that never came.
    EXPECT_TRUE(recorder.data_of<VeskRevisionHistoryBranchEventData>(VESK_EVENT_REVISION_HISTORY_BEGIN).empty());
    EXPECT_TRUE(listed(recorder).empty());
  }
}

TEST_F(RevisionHistory, ABranchWithoutAHeadHasAnEmptyHistory) {
  // The name resolves to an id, but no head is stored for that id. This counts as an empty
  // history, unlike an unknown revision, which is an error.
  put_mapping("empty", id_of(0x44));
  EventRecorder recorder;
  HistoryOptions options;
  options.branch = "empty";
  auto walked = walk(options);
  EXPECT_TRUE(walked) << describe(walked);
  EXPECT_TRUE(recorder.types().empty());
}

}  // namespace
}  // namespace vesk::revision::testing
