#include "revision/content/commit_write_tracker.h"

#include <atomic>

namespace vesk::revision {
namespace {

std::atomic<UploadReporter> g_reporter{nullptr};

class UploadEvents final : public storage::WriteObserver {
 public:
  void notify_first(const storage::Fragment&, bool) override {}
  void notify_second(const storage::Fragment&, bool) override {}
  void fragment_stored(const storage::Fragment& header, bool existed) override {
    if (UploadReporter reporter = g_reporter.load(std::memory_order_acquire)) reporter(header, existed);
  }
};

}  // namespace

void set_upload_reporter(UploadReporter reporter) { g_reporter.store(reporter, std::memory_order_release); }

storage::TrackerHandle new_commit_write_tracker(bool report_uploads) {
  if (!report_uploads) return storage::new_write_tracker();
  return storage::new_write_tracker_with_observer(std::make_shared<UploadEvents>());
}

}  // namespace vesk::revision
