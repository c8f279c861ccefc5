// The progress record of one realization pass: eight counters and the flag that says the totals
// are final, shared by every task of the pass and reported to the caller as event 178, at the end
// of the producer, every 100 ms by the reporter task and when the pass ends. Counters change by
// atomic additions only; a snapshot is not taken atomically as a whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/runtime/spawn.h"
#include "vesk/events.h"

namespace vesk::revision {

inline constexpr uint32_t kRealizeEntryEvent = VESK_EVENT_REALIZE_FIRST;
inline constexpr uint32_t kRealizeProgressEvent = VESK_EVENT_REALIZE_LAST;

struct RealizeProgress {
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> deletes_done{0};
  std::atomic<uint64_t> deletes_total{0};
  std::atomic<uint64_t> conflicts_merged{0};
  std::atomic<uint64_t> conflicts_unresolved{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> files_total{0};
  std::atomic<uint64_t> bytes_total{0};
  std::atomic<uint8_t> totals_complete{0};
};

using RealizeProgressRef = std::shared_ptr<RealizeProgress>;

inline RealizeProgressRef new_realize_progress() { return std::make_shared<RealizeProgress>(); }

// The counters in the order of the event record.
VeskRealizeProgressEventData snapshot_realize_progress(const RealizeProgress& progress);

// Sends a snapshot as event 178 to the caller of the running call.
void send_realize_progress(const RealizeProgress& progress);

// Starts the task that sends event 178 every 100 ms (the first at once) until it is aborted
// through the returned handle.
base::JoinHandle<void> spawn_realize_progress_reporter(RealizeProgressRef progress);

}  // namespace vesk::revision
