// The counters of one push's fragment upload, shared by the upload tasks that update them and the
// task that reports them to the caller every 100 ms. Relaxed atomics: a report may combine counters
// from slightly different moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

namespace vesk::revision {

struct PushProgress {
  std::atomic<uint64_t> fragments_total{0};
  std::atomic<uint64_t> fragments_uploaded{0};
  std::atomic<uint64_t> bytes_uploaded{0};
  std::atomic<uint64_t> bytes_read{0};
};

using PushProgressRef = std::shared_ptr<PushProgress>;

// The event types of the upload.
inline constexpr uint32_t kPushUploadProgressEvent = 69;

// Sends event 69 with the four counters at once and then every 100 ms; ends only when aborted.
asio::awaitable<void> report_push_progress(PushProgressRef progress);

// Sends one event 69 with the counters as they are now.
void send_push_progress(const PushProgress& progress);

}  // namespace vesk::revision
