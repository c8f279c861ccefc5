// The "log-writer" thread: owns the dated log file and writes every submitted line to it followed by
// a newline; a line that cannot be written is dropped. submit() never waits for the file and may be
// called from any thread; destruction writes what is queued, then stops the thread.
#pragma once

#include <memory>
#include <string>

#include "base/log/dated_log_file.h"

namespace vesk::base {

class LogWriter {
 public:
  explicit LogWriter(DatedLogFile file);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void submit(std::string line);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::base
