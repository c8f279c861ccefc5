/*
 * Paces a task by deadlines rather than by pauses: a later tick waits until the previous deadline
 * plus the period, so work done between ticks does not stretch the spacing. The two free sleeps
 * each use a timer of their own.
 */
#include "base/runtime/interval.h"

#include <optional>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk::base {

struct Interval::Impl {
  std::chrono::steady_clock::duration period;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<asio::steady_timer> timer;
};

Interval::Interval(std::chrono::steady_clock::duration period) : impl_(std::make_unique<Impl>()) {
  impl_->period = period;
}
Interval::~Interval() = default;
Interval::Interval(Interval&&) noexcept = default;
Interval& Interval::operator=(Interval&&) noexcept = default;

std::chrono::steady_clock::duration Interval::period() const { return impl_->period; }

asio::awaitable<void> Interval::tick() {
  auto now = std::chrono::steady_clock::now();
  if (!impl_->deadline) {
    impl_->deadline = now;
    co_return;
  }
  auto next = *impl_->deadline + impl_->period;
  // With a period of 10 s and a last deadline at 100 s, a call at 104 waits until 110, while one
  // at 135 is due at once and moves the following deadline to 145.
  if (next < now) next = now;
  // The executor is known only inside the awaiting coroutine, so the first tick that waits makes
  // the timer.
  if (!impl_->timer) impl_->timer.emplace(co_await asio::this_coro::executor);
  impl_->timer->expires_at(next);
  co_await impl_->timer->async_wait(asio::use_awaitable);
  // Kept only once the tick happened: a wait cut short by an abort leaves the tick due.
  impl_->deadline = next;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

}  // namespace vesk::base
