/*
 * Copies the shared counters of a pass into one event record and sends it, either once on request
 * or from an endless timer task. Both ways use the same snapshot, so a periodic report and a final
 * one carry the same fields.
 */
#include "revision/realize/realize_progress.h"

#include <chrono>
#include <utility>

#include "base/call_event.h"
#include "base/runtime/interval.h"

namespace vesk::revision {
namespace {

constexpr auto kReportPeriod = std::chrono::milliseconds(100);

// Relaxed order reads each value whole but orders no other memory: a new value in one counter does
// not prove that another is up to date.
uint64_t load(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

// The loop has no exit of its own. The reference is taken by value, so the record lives as long as
// the task.
asio::awaitable<void> report_progress_forever(RealizeProgressRef progress) {
  base::Interval interval(kReportPeriod);
  for (;;) {
    co_await interval.tick();
    send_realize_progress(*progress);
  }
}

}  // namespace

VeskRealizeProgressEventData snapshot_realize_progress(const RealizeProgress& progress) {
  VeskRealizeProgressEventData data{};
  data.files_done = load(progress.files_done);
  data.files_total = load(progress.files_total);
  data.deletes_done = load(progress.deletes_done);
  data.deletes_total = load(progress.deletes_total);
  data.conflicts_merged = load(progress.conflicts_merged);
  data.conflicts_unresolved = load(progress.conflicts_unresolved);
  data.bytes_done = load(progress.bytes_done);
  data.bytes_total = load(progress.bytes_total);
  data.totals_complete = progress.totals_complete.load(std::memory_order_relaxed);
  return data;
}

void send_realize_progress(const RealizeProgress& progress) {
  base::send_call_event_data(kRealizeProgressEvent, snapshot_realize_progress(progress));
}

base::JoinHandle<void> spawn_realize_progress_reporter(RealizeProgressRef progress) {
  return base::spawn(report_progress_forever(std::move(progress)));
}

}  // namespace vesk::revision
