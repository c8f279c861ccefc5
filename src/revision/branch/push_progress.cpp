/*
 * Copies the shared upload counters into an event and sends it, either once or on a 100 ms
 * interval.
 */
#include "revision/branch/push_progress.h"

#include <chrono>
#include <utility>

#include "base/call_event.h"
#include "base/runtime/interval.h"
#include "vesk/events.h"

namespace vesk::revision {

void send_push_progress(const PushProgress& progress) {
  VeskBranchPushUploadProgressEventData data{};
  data.fragments_uploaded = progress.fragments_uploaded.load(std::memory_order_relaxed);
  data.fragments_total = progress.fragments_total.load(std::memory_order_relaxed);
  data.bytes_uploaded = progress.bytes_uploaded.load(std::memory_order_relaxed);
  data.bytes_read = progress.bytes_read.load(std::memory_order_relaxed);
  base::send_call_event_data(kPushUploadProgressEvent, data);
}

// The loop has no exit, so whoever starts it must abort it. Holding the shared pointer by value
// keeps the counters alive meanwhile.
asio::awaitable<void> report_push_progress(PushProgressRef progress) {
  base::Interval interval(std::chrono::milliseconds(100));
  for (;;) {
    co_await interval.tick();
    send_push_progress(*progress);
  }
}

}  // namespace vesk::revision
