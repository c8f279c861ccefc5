// Resetting a branch's head: to a revision recorded on it or to its branch point, never to another
// branch's revision; the head already there writes nothing but is still reported.
#include "revision/branch/branch_reset.h"

#include <gtest/gtest.h>

#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "../history/revision_lines.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Both tested histories share a root: topic's two revisions grow out of main's older one,
// main_line[1]. That revision therefore belongs to main and is also topic's branch point, while
// main_line[0] is out of topic's reach.
class BranchReset : public RevisionLineTest {
 protected:
  void SetUp() override {
    // Index 0 is the newest revision and becomes the head; index 1 is the one before it. Main's
    // line has to be stored first, because topic's line takes main_line[1].signature as its
    // starting point.
    main_line = store_line({{2, main}, {1, main}});
    topic_line = store_line({{4, topic}, {3, topic}}, main_line[1].signature);
    add_branch("main", main, {});
    add_branch("topic", topic, {{main_line[1].signature, main}});
    set_head(main, main_line[0].signature);
    set_head(topic, topic_line[0].signature);
    set_anchor(main_line[0].signature, main);
  }
  // A failing ASSERT_TRUE returns from this helper only, so the name mapping would be skipped
  // while SetUp carries on.
  void add_branch(std::string_view name, const base::Id16& id, std::vector<BranchStackEntry> stack) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, std::move(stack));
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), id, std::move(blob))).has_value());
    put_mapping(name, id);
  }
  Result<void, error_set::BranchResetError> reset(std::string branch, const base::Address& revision) {
    return run(reset_branch(repository(true, Remote::Offline), std::move(branch),
                            base::address32_to_hex_string(revision), RevisionLookup{std::nullopt, HeadSource::Local}));
  }
  // A head that cannot be loaded comes back as the zero address, so a comparison with a stored
  // signature fails instead of dereferencing an error.
  base::Address head_of(const base::Id16& id) {
    return run(load_branch_head(repository(true, Remote::Offline), id)).value_or(base::Address{});
  }

  base::Id16 main = id_of(1), topic = id_of(2);
  std::vector<RevisionItem> main_line, topic_line;
};

TEST_F(BranchReset, AnotherBranchMovesToItsOwnRevisionOrItsBranchPoint) {
  EventRecorder events;
  auto reset_own = reset("topic", topic_line[1].signature);
  ASSERT_TRUE(reset_own.has_value()) << describe(reset_own);
  EXPECT_EQ(head_of(topic), topic_line[1].signature);
  // The expected value is an engaged optional: the entry must still exist and hold zero bytes, so
  // a removed entry would fail here too.
  EXPECT_EQ(raw_value("branch-last-sync", topic), std::optional<storage::MutableValue>(storage::MutableValue{}))
      << "the last sync is cleared to zero bytes";
  auto anchor = run(load_current_anchor(repository()));
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->address, main_line[0].signature) << "the working copy stays";

  // Topic's stack names main_line[1] as its branch point, which is why a revision recorded on main
  // is accepted here.
  auto to_point = reset("topic", main_line[1].signature);
  ASSERT_TRUE(to_point.has_value()) << describe(to_point);
  EXPECT_EQ(head_of(topic), main_line[1].signature);

  const auto sent = events.data_of<VeskBranchResetEventData>(kBranchResetEvent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::memcmp(sent[1].branch, topic.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(sent[1].revision, main_line[1].signature.bytes.data(), 32), 0);
}

TEST_F(BranchReset, RefusalsLeaveTheHeadAlone) {
  // main_line[0] was made on main after topic split off, so it is neither topic's own nor its
  // branch point.
  auto foreign = reset("topic", main_line[0].signature);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_NE(describe(foreign).find("Given revision is not on the same branch"), std::string::npos);

  LogCapture log;
  auto unknown = reset("nowhere", topic_line[1].signature);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().inner.kind(), ErrorKind::BranchNotFound);
  EXPECT_EQ(unknown.error().inner.text(), "nowhere");
  // Checked after both refusals, so a head written by either of them would show.
  EXPECT_EQ(head_of(topic), topic_line[0].signature);
}

TEST_F(BranchReset, TheHeadAlreadyThereWritesNothingButIsReported) {
  EventRecorder events;
  // The counter is compared across the call, so even rewriting an identical head would be noticed.
  const int stores_before = mutable_store->stores;
  auto same = reset("", main_line[0].signature);
  ASSERT_TRUE(same.has_value()) << describe(same);
  EXPECT_EQ(mutable_store->stores.load(), stores_before);
  EXPECT_EQ(events.data_of<VeskBranchResetEventData>(kBranchResetEvent).size(), 1u);
}

}  // namespace
}  // namespace vesk::revision::testing
