// Collects the log records emitted while it lives, at the given threshold (tests run one at a time
// in a process).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/log.h"

namespace vesk::revision::testing {

struct LogRecord {
  uint32_t level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // A record of a background task may still be on its way into the sink of the capture before.
  explicit LogCapture(base::LogLevel threshold = base::LogLevel::Debug) {
    take();
    base::set_log_level(threshold);
    base::set_log_sink(&LogCapture::sink);
  }
  ~LogCapture() {
    base::set_log_sink(nullptr);
    base::set_log_level(base::LogLevel::None);
  }
  std::vector<LogRecord> take() {
    std::lock_guard lock(mutex());
    return std::exchange(records(), {});
  }
  bool contains(std::string_view text) {
    std::lock_guard lock(mutex());
    for (const auto& r : records()) {
      if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void sink(uint32_t level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex());
    records().push_back({level, std::string(target), std::string(message)});
  }
  // Never destroyed: a worker of a runtime that outlives the test may still be logging while the
  // process ends, and a destroyed list would race with its last record.
  static std::vector<LogRecord>& records() {
    static auto* all = new std::vector<LogRecord>();
    return *all;
  }
  static std::mutex& mutex() {
    static auto* m = new std::mutex();
    return *m;
  }
};

}  // namespace vesk::revision::testing
