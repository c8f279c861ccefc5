#include "base/log/log_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/runtime/thread_name.h"

namespace vesk::base {

struct LogWriter::State {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> lines;
  bool closing = false;
  std::thread thread;
};

namespace {

void write_lines(LogWriter::State& state, DatedLogFile file) {
  set_current_thread_name("log-writer");
  std::unique_lock guard(state.lock);
  for (;;) {
    state.ready.wait(guard, [&] { return state.closing || !state.lines.empty(); });
    if (state.lines.empty()) return;
    std::string line = std::move(state.lines.front());
    state.lines.pop_front();
    guard.unlock();
    line.push_back('\n');
    (void)file.write_all(line);
    guard.lock();
  }
}

}  // namespace

LogWriter::LogWriter(DatedLogFile file) : state_(std::make_shared<State>()) {
  state_->thread = std::thread(
      [state = state_.get(), file = std::move(file)]() mutable { write_lines(*state, std::move(file)); });
}

LogWriter::~LogWriter() {
  {
    std::lock_guard guard(state_->lock);
    state_->closing = true;
  }
  state_->ready.notify_one();
  if (state_->thread.joinable()) state_->thread.join();
}

void LogWriter::submit(std::string line) {
  {
    std::lock_guard guard(state_->lock);
    state_->lines.push_back(std::move(line));
  }
  state_->ready.notify_one();
}

}  // namespace vesk::base
