#include "api/log/log_line_queue.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace vesk::api {

LogLineQueue::LogLineQueue(LineWriter writer) : writer_(std::move(writer)) {}

std::unique_ptr<LogLineQueue> LogLineQueue::start(LineWriter writer) {
  std::unique_ptr<LogLineQueue> queue(new LogLineQueue(std::move(writer)));
  try {
    queue->thread_ = std::thread([raw = queue.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  pthread_setname_np(queue->thread_.native_handle(), "log-writer");
  return queue;
}

LogLineQueue::~LogLineQueue() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LogLineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    lines_.push_back(std::move(line));
  }
  changed_.notify_one();
}

void LogLineQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closed_ || !lines_.empty(); });
    if (lines_.empty()) return;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    lock.unlock();
    writer_(line);
    lock.lock();
  }
}

}  // namespace vesk::api
