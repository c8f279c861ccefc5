// Wakes waiting tasks. notify_one() wakes the longest waiter or, with nobody waiting, leaves one
// stored wake-up for the next notified(); notify_waiters() wakes everyone waiting now and stores
// nothing. Thread-safe.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

namespace vesk::base {

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  asio::awaitable<void> notified();
  void notify_one();
  void notify_waiters();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::base
