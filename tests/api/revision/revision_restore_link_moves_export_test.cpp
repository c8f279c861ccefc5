// A revision restore through vesk_revision_restore of the host's first revision, after main's head
// changed files inside the linked repository at ext, or moved a file between the host and that
// repository (out to the host's moved.txt, or in from it). The working copy syncs back to the first
// revision and restores it: the new head pins the link where the first revision did and holds the
// host's moved.txt exactly when the first revision did, and the events report the changes the
// restore made, the same number in each of its counts.
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "api/repository/linked_change_host.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;

enum class LinkedHeadChange { InsideTheLink, MoveOutOfTheLink, MoveIntoTheLink };

struct RestoreLinkMoveCase {
  const char* name;
  LinkedHeadChange change;
};

void PrintTo(const RestoreLinkMoveCase& row, std::ostream* out) { *out << row.name; }

class RestoreLinkMoves : public LinkedChangeHost, public ::testing::WithParamInterface<RestoreLinkMoveCase> {
 protected:
  void publish_head(LinkedHeadChange change) {
    if (change == LinkedHeadChange::MoveIntoTheLink) return publish_move_into_link();
    publish_first();
    if (change == LinkedHeadChange::InsideTheLink) return publish_linked_change();
    publish_move_out_of_link();
  }

  // The counts the restore reported: events 166, 168, 173 and 174, and the number of events 167.
  static std::vector<uint64_t> counts(Host& host) {
    std::vector<uint64_t> seen;
    for (const uint32_t type : {166u, 168u, 173u, 174u}) {
      const auto events = host.events_of(type);
      uint64_t count = ~uint64_t{0};
      if (events.size() == 1) std::memcpy(&count, events[0].event.data.bytes, sizeof count);
      seen.push_back(count);
    }
    seen.push_back(host.events_of(167).size());
    return seen;
  }
};

TEST_P(RestoreLinkMoves, TheNewHeadHoldsWhatTheRestoredRevisionHeld) {
  const RestoreLinkMoveCase& row = GetParam();
  publish_head(row.change);
  revision_service->take_pushes = true;
  revision_service->pushed_number = 3;
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  Host syncing;
  ASSERT_EQ(sync_to(syncing, host_head), 0) << syncing.result_text();
  const Seen restored = seen_in(false);
  ASSERT_EQ(restored.pin, first_pin);
  ASSERT_EQ(std::filesystem::exists(root() / "moved.txt"), row.change == LinkedHeadChange::MoveIntoTheLink);

  Host restoring;
  ASSERT_EQ(restore(restoring, "back to the first"), 0) << restoring.result_text();
  const Seen head = seen_in(false);
  EXPECT_EQ(head.pin, first_pin) << "the link is pinned where the first revision had it";
  EXPECT_EQ(head.host_moved, restored.host_moved) << "the host's moved.txt as the first revision had it";
  EXPECT_EQ(head.a, restored.a);
  EXPECT_EQ(head.own, revision::node_flags::File);
  const std::vector<uint64_t> reported = counts(restoring);
  EXPECT_EQ(reported, std::vector<uint64_t>(5, reported.back())) << "166, 168, 173, 174, and the 167s";
  EXPECT_EQ(reported.back(), row.change == LinkedHeadChange::InsideTheLink ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(HeadChanges, RestoreLinkMoves,
                         ::testing::Values(RestoreLinkMoveCase{"InsideTheLink", LinkedHeadChange::InsideTheLink},
                                           RestoreLinkMoveCase{"MoveOutOfTheLink", LinkedHeadChange::MoveOutOfTheLink},
                                           RestoreLinkMoveCase{"MoveIntoTheLink", LinkedHeadChange::MoveIntoTheLink}),
                         [](const ::testing::TestParamInfo<RestoreLinkMoveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::api::repository_testing
