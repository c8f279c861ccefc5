// The process-wide compute pool: a fixed set of threads "vesk-compute-N" on 256 KiB stacks for
// short CPU-bound jobs (compression, chunking, hashing). Built once, never stopped; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace vesk::base {

class ComputePool {
 public:
  explicit ComputePool(uint64_t threads);
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // Queues `job`; it runs on one of the pool's threads. Jobs must not throw.
  void execute(std::function<void()> job);
  uint64_t threads() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr uint64_t kComputeStackSize = 262144;

// The pool, built at the first call (VESK_COMPUTE_THREADS or the budget's compute share).
ComputePool& compute_pool();
// The size compute_pool() uses (or used).
uint64_t compute_thread_count();

namespace detail {
asio::awaitable<void> run_compute_erased(std::function<void()>& job);
}  // namespace detail

// Hops from a task to the compute pool and back; the job sees the task's context and what it throws
// is rethrown in the awaiting task.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_compute(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    std::function<void()> job = [&fn] { fn(); };
    co_await detail::run_compute_erased(job);
  } else {
    std::optional<R> out;
    std::function<void()> job = [&fn, &out] { out.emplace(fn()); };
    co_await detail::run_compute_erased(job);
    co_return std::move(*out);
  }
}

}  // namespace vesk::base
