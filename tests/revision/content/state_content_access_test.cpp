/*
 * Checks the object store that state code uses on top of the content store, and the tracker that
 * reports uploads during a commit. Objects are written with write_bytes, which returns their
 * address, and read back with read_fixed, which also needs the exact size. The tracker test counts
 * events through a sender installed for the whole process, so it has to remove that sender at the
 * end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "revision/content/commit_write_tracker.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/state/state_header.h"
#include "revision/content/immutable_write.h"
#include "content_fixture.h"
#include "revision/util/result_text.h"
#include "base/call_event.h"
#include "storage/write/write_content.h"

namespace vesk::revision {
namespace {

using testing::random_bytes;
using testing::run;

class ContentObjectStoreTest : public testing::ContentTest {};

TEST_F(ContentObjectStoreTest, StateObjectsRoundTripThroughTheContentStore) {
  auto repo = repository(false);
  ContentObjectStore objects(state_content_access(repo));
  auto bytes = random_bytes(kStateHeaderSize, 71);
  // Both marks are set here and must show up as the two flag bits checked at the end of the test.
  auto address = run(write_bytes(objects, ByteBuffer(bytes.begin(), bytes.end()), StateWriteMarks{true, true}));
  ASSERT_TRUE(address);
  EXPECT_TRUE(run(objects.contains(*address)));
  auto read = run(read_fixed(objects, *address, kStateHeaderSize));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::vector<uint8_t>(read->begin(), read->end()), bytes);
  auto entry = run(repo->immutable_store()->query(to_partition(repo->repository_id()),
                                                  base::address_with_zero_id(*address),
                                                  storage::QueryMatch::MatchFull));
  ASSERT_TRUE(entry);
  // Masking first leaves other flags free to vary; comparing with the whole mask demands both
  // bits, where a plain non-zero test would accept one.
  EXPECT_EQ(entry->header.flags & 0x30000u, 0x30000u);
}

// A fixed-size read gives back the object whole, whether it was stored as one fragment, compressed
// or as a list of fragments; a read that expects another size fails with both sizes, and the zero
// address reads as zeros without a store.
TEST_F(ContentObjectStoreTest, FixedSizeReadsGiveBackTheWholeObjectOrNamedSizes) {
  struct Case {
    std::string_view name;
    size_t size;
    bool compressible;
  };
  const Case cases[] = {
      {"a state header", kStateHeaderSize, false},
      {"a node block that compresses", kNodeBlockSize, true},
      {"a node block that does not", kNodeBlockSize, false},
      {"an object of many fragments", size_t{3} << 20, false},
  };
  auto repo = repository(false);
  ContentObjectStore objects(state_content_access(repo));
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = random_bytes(c.size, static_cast<uint32_t>(c.size));
    if (c.compressible) {
      // Keeps bytes 0, 7, 14 and so on and clears the rest, so about six bytes in seven are zero
      // and the block compresses well.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? bytes[i] : 0);
    }
    auto address = run(write_bytes(objects, ByteBuffer(bytes.begin(), bytes.end())));
    ASSERT_TRUE(address) << c.name;
    auto read = run(read_fixed(objects, *address, c.size));
    ASSERT_TRUE(read) << c.name;
    EXPECT_TRUE(std::equal(read->begin(), read->end(), bytes.begin(), bytes.end())) << c.name;
    // Asking for one byte more than was stored must fail even though the object exists; for the
    // largest case the text names 3145729 against 3145728.
    auto wrong = run(read_fixed(objects, *address, c.size + 1));
    ASSERT_FALSE(wrong) << c.name;
    EXPECT_EQ(testing::display(wrong), fmt::format("unexpected size: slice {} vs content {}", c.size + 1, c.size))
        << c.name;
  }
  auto zeros = run(read_fixed(objects, base::Address{}, 16));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(std::vector<uint8_t>(zeros->begin(), zeros->end()), std::vector<uint8_t>(16, 0));
}

// The sender is a plain function that cannot carry state of its own, so the count lives outside
// the test.
std::atomic<int> g_reported{0};

void count_upload_events(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type == VESK_EVENT_UPLOAD_FINISHED) ++g_reported;
}

TEST_F(ContentObjectStoreTest, TheCommitTrackerReportsEveryStoredFragmentWhenAsked) {
  base::set_call_event_sender(&count_upload_events);
  auto repo = repository(false);
  for (bool report : {false, true}) {
    // Reset for each round, so the expected count is that of a single write: 0 without reporting,
    // 1 with it.
    g_reported = 0;
    storage::TrackerHandle tracker = new_commit_write_tracker(report);
    // Both rounds write to the same store, so the seeds differ to make the second round's content
    // new and not something already held.
    auto content = storage::SharedBytes::copy_of(random_bytes(1000, report ? 72 : 73));
    auto stored = run(storage::write_content({}, repo->immutable_store(), content,
                                             to_partition(repo->repository_id()), {}, nullptr, tracker));
    ASSERT_TRUE(stored);
    // The count is checked only after the tracker has been awaited, so that the tracked writes
    // have finished.
    ASSERT_TRUE(run(storage::await_all(std::move(tracker))));
    EXPECT_EQ(g_reported.load(), report ? 1 : 0);
  }
  base::set_call_event_sender(nullptr);
}

}  // namespace
}  // namespace vesk::revision
