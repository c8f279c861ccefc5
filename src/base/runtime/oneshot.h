// A one-shot channel: one value from one sender to one receiver. The receiver gets the value, or
// none when the sender was dropped without sending. Either end may live on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/notify.h"

namespace vesk::base {
namespace detail {

template <class T>
struct OneshotState {
  std::mutex lock;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Notify ready;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  ~OneshotSender() { close(); }

  // Hands over the value; false (and the value dropped) when the receiver is gone. Sends at most once.
  bool send(T value) {
    if (state_ == nullptr) return false;
    bool delivered;
    {
      std::lock_guard guard(state_->lock);
      delivered = state_->receiver_alive;
      if (delivered) state_->value.emplace(std::move(value));
    }
    close();
    return delivered;
  }

 private:
  void close() {
    if (state_ == nullptr) return;
    {
      std::lock_guard guard(state_->lock);
      state_->sender_alive = false;
    }
    state_->ready.notify_one();
    state_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (state_ == nullptr) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
  }

  // The value, or none when the sender went away without sending.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard guard(state_->lock);
        if (state_->value || !state_->sender_alive) co_return std::exchange(state_->value, std::nullopt);
      }
      co_await state_->ready.notified();
    }
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace vesk::base
