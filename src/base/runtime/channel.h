// Multi-producer single-consumer channels for tasks. A bounded channel holds at most `capacity`
// values (send waits for room); an unbounded one never makes a sender wait. The receiver gets every
// value sent, in order, then none once every sender is gone; senders learn that the receiver is gone
// from send() returning false (also once the receiver has closed the channel). Senders are copyable and usable from any thread; one task receives.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/notify.h"
#include "base/runtime/semaphore.h"

namespace vesk::base {
namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::optional<size_t> capacity)
      : room(capacity.value_or(0)), bounded(capacity.has_value()) {}

  std::mutex lock;
  std::deque<T> values;
  size_t senders = 1;
  bool receiver_alive = true;
  Semaphore room;
  bool bounded;
  Notify ready;

  bool push(T value) {
    {
      std::lock_guard guard(lock);
      if (!receiver_alive) return false;
      values.push_back(std::move(value));
    }
    ready.notify_one();
    return true;
  }

  enum class Pop { Value, Empty, Closed };

  // Moves the next value into `out` when there is one; Closed once empty with every sender gone.
  Pop pop(std::optional<T>& out) {
    {
      std::lock_guard guard(lock);
      if (values.empty()) return senders == 0 ? Pop::Closed : Pop::Empty;
      out.emplace(std::move(values.front()));
      values.pop_front();
    }
    if (bounded) room.add_permits(1);
    return Pop::Value;
  }

  void add_sender() {
    std::lock_guard guard(lock);
    ++senders;
  }

  void drop_sender() {
    bool last;
    {
      std::lock_guard guard(lock);
      last = --senders == 0;
    }
    if (last) ready.notify_one();
  }

  void drop_receiver() {
    {
      std::lock_guard guard(lock);
      receiver_alive = false;
      values.clear();
    }
    // Senders waiting for room wake up and find the receiver gone.
    if (bounded) room.add_permits(kWakeAllSenders);
  }

  static constexpr size_t kWakeAllSenders = size_t{1} << 40;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) { state_->add_sender(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_ != nullptr) state_->drop_sender();
  }

  // Queues `value`, waiting for room in a bounded channel; false when the receiver is gone.
  asio::awaitable<bool> send(T value) {
    auto state = state_;
    if (state->bounded) {
      auto permit = co_await state->room.acquire(1);
      permit.forget();
    }
    co_return state->push(std::move(value));
  }
  // Queues `value` without waiting; false when a bounded channel is full or the receiver is gone.
  bool try_send(T value) {
    if (state_->bounded) {
      auto permit = state_->room.try_acquire(1);
      if (!permit) return false;
      permit->forget();
    }
    return state_->push(std::move(value));
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (state_ != nullptr) state_->drop_receiver();
  }

  // The next value, or none once the channel is empty and every sender is gone.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      std::optional<T> value;
      if (state_->pop(value) != detail::ChannelState<T>::Pop::Empty) co_return value;
      co_await state_->ready.notified();
    }
  }
  // Refuses every later send and drops what is queued, as dropping the receiver does, while
  // receive() still returns none once every sender is gone: a receiver that stops early can wait
  // for the senders' end.
  void close() { state_->drop_receiver(); }
  // The next value if one is queued; none otherwise (also when the channel is still open).
  std::optional<T> try_receive() {
    std::optional<T> value;
    state_->pop(value);
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// Senders of an unbounded channel: send never waits (try_send fails only when the receiver is gone).
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vesk::base
