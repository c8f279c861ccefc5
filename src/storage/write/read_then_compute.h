// Reading a range of content and working on it on the compute pool, in one job when the page cache
// holds the range: its bytes are then worked on from the cache of the core that copied them. Only
// what is not at hand is read on the blocking pool, before a second job does the work. Safe from
// any task.
#pragma once

#include <expected>
#include <type_traits>

#include "storage/write/segmented_run.h"

namespace vesk::storage {

// `work` runs once, after `into` holds the range. Fails with kReadFailed when the read failed and
// with kJobLost when a job ended abnormally.
template <class F, class R = std::invoke_result_t<F&>>
Task<std::expected<R, SegmentedRunFailure>> read_then_compute(const ContentReader& reader, uint64_t offset,
                                                              std::span<uint8_t> into, F work) {
  // The work's result, or how many bytes were at hand.
  auto read_and_work = [&reader, &work, offset, into]() -> std::expected<R, size_t> {
    const size_t at_hand = reader.read_at_hand ? reader.read_at_hand(offset, into) : 0;
    if (at_hand < into.size()) return std::unexpected(at_hand);
    return work();
  };
  auto first = co_await run_compute(std::move(read_and_work));
  if (!first) co_return std::unexpected(SegmentedRunFailure::kJobLost);
  if (*first) co_return std::move(**first);
  const size_t at_hand = first->error();
  std::error_code failure = co_await reader.read(offset + at_hand, into.subspan(at_hand));
  if (failure) co_return std::unexpected(SegmentedRunFailure::kReadFailed);
  auto worked = co_await run_compute(std::ref(work));
  if (!worked) co_return std::unexpected(SegmentedRunFailure::kJobLost);
  co_return std::move(*worked);
}

}  // namespace vesk::storage
