/*
 * Runs run_segmented over content of several segments and makes one chosen part throw, to check
 * which failure the run reports. Each case builds a reader with a waiting and a cached read and,
 * unless it only hashes, a consumer that records addresses in the chunk list. The lambdas hold
 * references to locals of the loop, so no part of a run may outlast its iteration.
 */
#include "storage/write/segmented_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "storage/chunk/cut_candidates.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/support/content_reader.h"
#include "storage/write/support/memory_store.h"

namespace vesk::storage {
namespace {

using testing::run_task;

// A run ends with the failure of whatever part of it broke, a throwing reader or consumer
// included, instead of waiting forever for a segment that will never be chained or consumed.
TEST(SegmentedRun, EndsWithTheFailureOfAnyPartThatBreaks) {
  // Three full segments and a fourth of 5 bytes, so the broken second segment has others before
  // and after it.
  const std::vector<uint8_t> bytes = testing::random_content(3 * kCutSegmentBytes + 5, 7);
  enum class Breaks { kNothing, kCachedRead, kWaitingRead, kConsumer };
  struct Case {
    Breaks breaks;
    bool hash_only;
    std::optional<SegmentedRunFailure> failure;
  };
  // A waiting read that throws is reported as a failed read, while a throwing cached read or
  // consumer counts as a lost job. The consumer case cannot be hash-only, since no consumer is set
  // then.
  const Case cases[] = {{Breaks::kNothing, true, std::nullopt},
                        {Breaks::kNothing, false, std::nullopt},
                        {Breaks::kCachedRead, true, SegmentedRunFailure::kJobLost},
                        {Breaks::kWaitingRead, true, SegmentedRunFailure::kReadFailed},
                        {Breaks::kWaitingRead, false, SegmentedRunFailure::kReadFailed},
                        {Breaks::kConsumer, false, SegmentedRunFailure::kJobLost}};
  for (const Case& c : cases) {
    const bool second_segment_breaks = c.breaks != Breaks::kNothing;
    // True only for the part under test and for offsets inside the second segment, so the first
    // segment still goes through.
    auto breaks_here = [&](uint64_t offset, Breaks part) {
      return second_segment_breaks && c.breaks == part && offset >= kCutSegmentBytes && offset < 2 * kCutSegmentBytes;
    };
    ContentReader reader{bytes.size(),
                         [&](uint64_t offset, std::span<uint8_t> into) -> Task<std::error_code> {
                           if (breaks_here(offset, Breaks::kWaitingRead)) throw std::runtime_error("read broke");
                           std::memcpy(into.data(), bytes.data() + offset, into.size());
                           co_return std::error_code();
                         },
                         // Only the first segment is at hand; the others are read by waiting reads.
                         [&](uint64_t offset, std::span<uint8_t> into) -> size_t {
                           if (breaks_here(offset, Breaks::kCachedRead)) throw std::runtime_error("cached read broke");
                           // The return value says how many bytes were at hand, and 0 leaves the
                           // segment to the waiting read. In the cached-read case the bytes are at
                           // hand at every offset, so that path is the one taken when the second
                           // segment breaks.
                           const size_t part = offset == 0 || c.breaks == Breaks::kCachedRead ? into.size() : 0;
                           std::memcpy(into.data(), bytes.data() + offset, part);
                           return part;
                         }};
    std::atomic<size_t> consumed{0};  // chunks handed to consumers
    SegmentedRun run{SegmentedContent{SharedBytes(), std::move(reader)}, {}};
    if (!c.hash_only) {
      run.consume = [&](std::shared_ptr<ChunkList> list, ResolvedChunks chunks) -> Task<void> {
        // The base offset of a batch tells which segment it belongs to; this one picks the second.
        if (c.breaks == Breaks::kConsumer && chunks.base == kCutSegmentBytes) throw std::runtime_error("consumer broke");
        // Nothing is stored here, so a default address is recorded for each index below the
        // addressed bound. The count below runs to the end of the batch instead.
        for (size_t index = chunks.first; index < chunks.addressed; ++index) list->record(index, Address{});
        consumed += chunks.last - chunks.first;
        co_return;
      };
    }
    // Must return for the broken cases too; a run that kept waiting for the lost segment would
    // hang the test here.
    auto result = run_task(run_segmented(std::move(run)));
    if (c.failure) {
      ASSERT_FALSE(result.has_value()) << static_cast<int>(c.breaks);
      EXPECT_EQ(result.error(), *c.failure) << static_cast<int>(c.breaks);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_GT(result->size(), 0u);
      // Every chunk of the list went through a consumer.
      if (!c.hash_only) { EXPECT_EQ(consumed.load() * kFragmentReferenceBytes, result->size()); }
    }
  }
}

}  // namespace
}  // namespace vesk::storage
