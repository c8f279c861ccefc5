// A periodic timer for one task: the first tick completes at once, each later one a period after the
// previous deadline; ticks missed while the task was busy are skipped rather than bunched. Not
// thread-safe: one task owns it.
#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

namespace vesk::base {

class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period);
  ~Interval();
  Interval(Interval&&) noexcept;
  Interval& operator=(Interval&&) noexcept;

  asio::awaitable<void> tick();
  std::chrono::steady_clock::duration period() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Waits `duration` on the calling task's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// The same wait, ended early when the task is cancelled: returns false then instead of throwing, so
// that a background loop told to stop pays for no exception. A cancellation that came before the wait
// began still throws where it is awaited, as every await of a cancelled task does.
asio::awaitable<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration);

}  // namespace vesk::base
