// The channel of finished log lines and the "log-writer" thread that drains it into a line writer.
// push() never waits and never touches the file; it is safe from any thread. The thread ends when
// the queue is destroyed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::api {

class LogLineQueue {
 public:
  // Writes one line (without its newline); a failed write is ignored.
  using LineWriter = std::function<void(const std::string& line)>;

  // Starts the writer thread; null when the thread cannot be started.
  static std::unique_ptr<LogLineQueue> start(LineWriter writer);
  ~LogLineQueue();

  void push(std::string line);

 private:
  explicit LogLineQueue(LineWriter writer);
  void run();

  LineWriter writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace vesk::api
