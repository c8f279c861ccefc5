/*
 * Checks that storage notifications reach the installed call-event sender as upload events with
 * the right bytes. The fixture installs a recording callback that copies events into a global list
 * behind a mutex, and the tests empty that list to see what arrived. Notifications are raised
 * directly on an observer, through a write tracker given to store_fragment, and with no sender
 * installed.
 */
#include "storage/write/event_observer.h"
#include "base/call_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "storage/fragment/content_address.h"
#include "storage/write/store_fragment.h"
#include "storage/write/support/content_reader.h"

namespace vesk::storage {
namespace {

using testing::MemoryStore;
using testing::run_task;

struct SentEvent {
  uint32_t type = 0;
  std::vector<uint8_t> data;  // the bytes of the upload record
  bool owned = false;
};

std::mutex g_mutex;
std::vector<SentEvent> g_sent;

// Copies the record out during the call, so the test does not depend on how long the event's
// memory lives. The copy has the size of the upload record whatever the event type is.
void record_event(const VeskEvent& event, std::shared_ptr<const void> owned) {
  std::lock_guard lock(g_mutex);
  const uint8_t* bytes = event.data.bytes;
  g_sent.push_back(SentEvent{event.type, std::vector<uint8_t>(bytes, bytes + sizeof(VeskUploadFinishedEventData)),
                             owned != nullptr});
}

std::vector<SentEvent> take_events() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_sent, {});
}

class EventObserver : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_call_event_sender(&record_event);
    // The list is global, so events left by an earlier test are thrown away here.
    take_events();
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }
};

TEST_F(EventObserver, EachNotificationIsOneUploadEvent) {
  auto observer = new_event_observer();
  const Fragment header{0x30008, 0x0102, 0x0A0B0C};
  observer->fragment_stored(header, true);
  observer->notify_first(header, false);
  observer->notify_second(header, true);
  std::vector<SentEvent> sent = take_events();
  ASSERT_EQ(sent.size(), 3u);
  // The three header fields in little-endian order, four, four and eight bytes wide: 0x30008
  // becomes 08 00 03 00, 0x0102 becomes 02 01 00 00, and 0x0A0B0C starts with 0C 0B 0A. Byte 16,
  // right after them, holds the flag passed with the notification.
  const std::vector<uint8_t> fields = {0x08, 0x00, 0x03, 0x00, 0x02, 0x01, 0x00, 0x00,
                                       0x0C, 0x0B, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};
  const uint8_t flags[] = {1, 0, 1};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].type, VESK_EVENT_UPLOAD_FINISHED);
    EXPECT_EQ(std::vector<uint8_t>(sent[i].data.begin(), sent[i].data.begin() + 16), fields);
    EXPECT_EQ(sent[i].data[16], flags[i]);
    EXPECT_FALSE(sent[i].owned) << "the record points at nothing";
  }
}

TEST_F(EventObserver, EveryFragmentStoredThroughATrackerIsOneEvent) {
  auto store = std::make_shared<MemoryStore>();
  auto tracker = new_write_tracker_with_observer(new_event_observer());
  auto bytes = testing::random_content(500, 3);
  AddressWithId address{content_address(bytes), {}};
  Fragment header{0, 500, 500};
  for (int i = 0; i < 2; ++i) {
    FragmentToStore fragment{store, SharedBytes::copy_of(bytes), testing::partition_of(1), address, header,
                             std::nullopt, nullptr, tracker, false};
    ASSERT_TRUE(run_task(store_fragment(std::move(fragment))));
  }
  // await_all fails while another handle to the tracker is live, so both fragments, which each
  // hold a copy, must be gone by now.
  ASSERT_TRUE(run_task(await_all(std::move(tracker))));
  std::vector<SentEvent> stored = take_events();
  ASSERT_EQ(stored.size(), 2u);
  for (const SentEvent& event : stored) EXPECT_EQ(event.type, VESK_EVENT_UPLOAD_FINISHED);
  // The sum is 1 whichever of the two events carries the flag, so the check does not depend on
  // their order.
  EXPECT_EQ(stored[0].data.back() + stored[1].data.back(), 1) << "one of the two stores found the fragment stored";
}

TEST_F(EventObserver, EventsAreDroppedWhileNoSenderIsInstalled) {
  base::set_call_event_sender(nullptr);
  new_event_observer()->fragment_stored(Fragment{}, false);
  VeskEvent event{};
  event.type = 7;
  base::send_call_event(event, std::make_shared<int>(1));
  base::set_call_event_sender(&record_event);
  // Still empty after the sender is back: events sent in between were dropped, not queued for
  // later delivery.
  EXPECT_TRUE(take_events().empty());

  base::send_call_event(event, std::make_shared<int>(1));
  std::vector<SentEvent> sent = take_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 7u);
  EXPECT_TRUE(sent[0].owned) << "what the event points into travels with it";
}

}  // namespace
}  // namespace vesk::storage
