#include "storage/write/event_observer.h"

#include <gtest/gtest.h>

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
  std::vector<uint8_t> data;
};

std::mutex g_mutex;
std::vector<SentEvent> g_sent;

void record_event(uint32_t type, std::span<const uint8_t> data) {
  std::lock_guard lock(g_mutex);
  g_sent.push_back(SentEvent{type, std::vector<uint8_t>(data.begin(), data.end())});
}

std::vector<SentEvent> take_events() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_sent, {});
}

TEST(EventObserver, EveryFragmentStoredThroughATrackerIsOneEvent) {
  set_storage_event_sender(&record_event);
  EXPECT_FALSE(set_storage_event_sender(nullptr)) << "the first sender stays";
  take_events();

  auto observer = new_event_observer();
  observer->fragment_stored(Fragment{0x30008, 0x0102, 0x0A0B0C}, true);
  std::vector<SentEvent> direct = take_events();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].type, 113u);
  const std::vector<uint8_t> expected = {0x08, 0x00, 0x03, 0x00, 0x02, 0x01, 0x00, 0x00, 0x0C,
                                         0x0B, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(direct[0].data, expected);

  auto store = std::make_shared<MemoryStore>();
  auto tracker = new_write_tracker_with_observer(observer);
  auto bytes = testing::random_content(500, 3);
  AddressWithId address{content_address(bytes), {}};
  Fragment header{0, 500, 500};
  for (int i = 0; i < 2; ++i) {
    FragmentToStore fragment{store, SharedBytes::copy_of(bytes), testing::partition_of(1), address, header,
                             std::nullopt, nullptr, tracker, false};
    ASSERT_TRUE(run_task(store_fragment(std::move(fragment))));
  }
  ASSERT_TRUE(run_task(await_all(std::move(tracker))));
  std::vector<SentEvent> stored = take_events();
  ASSERT_EQ(stored.size(), 2u);
  for (const SentEvent& event : stored) {
    EXPECT_EQ(event.type, kUploadFinishedEvent);
    ASSERT_EQ(event.data.size(), kUploadFinishedEventBytes);
  }
  EXPECT_EQ(stored[0].data.back() + stored[1].data.back(), 1) << "one of the two stores found the fragment stored";
}

}  // namespace
}  // namespace vesk::storage
