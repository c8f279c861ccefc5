// How the compute and blocking pools hand their jobs' resumptions back to the runtime's workers.
// Internal (pulls in asio's io_context).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/io_context.hpp>

#include "base/runtime/worker_growth.h"

namespace vesk::base::detail {

// The resumptions that pool threads hand back, run by drains on the workers. Posting each
// resumption into the io_context from its pool thread woke a sleeping worker every time through the
// io_context's one condition, and a dozen pool threads signalling it while a dozen workers slept on
// it stalled in that signal, half of their time in a large commit. Here a pool thread queues the
// resumption, and posts a drain only when more resumptions wait than drains run: a drain resumes one
// task after another, each on the drain's worker, until the queue is empty. A drain lets its worker
// run what the resumed tasks posted after each round of resumptions. What compute jobs hand back is
// resumed before what blocking jobs do: a compute job ends holding the bytes it produced, and resuming
// its task first hands them on before more are read (resumed in arrival order only, a commit of many
// small files held a tenth more memory at its peak).
//
// Waking a worker can still stall its signaller: the condition's signal waits for the last woken
// worker to get a processor, and every other signaller queues behind it. So one pool thread at a
// time posts the drains that are due, and the others go back to their jobs.
class HandBack : public std::enable_shared_from_this<HandBack> {
 public:
  // `growth` (if any) lives as long as `io`; a drain posted from outside the workers may start one.
  HandBack(std::shared_ptr<asio::io_context> io, size_t max_drains, WorkerGrowth* growth = nullptr);
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;

  enum class From { kCompute, kBlocking };

  // Queues a resumption: a call that dispatches the resumption to its task's executor. Any thread.
  void push(std::move_only_function<void()> resume, From from);

  // Whether a drain runs or is posted: the pools then may wake no worker for what they hand back.
  bool relies_on_a_drain() const;

  // Posts one more drain, which runs one round of resumptions without counting as a drain. Posted
  // from a thread outside the workers, it wakes one.
  void post_extra_drain();

  // Destroys the resumptions still queued: called once the workers have stopped, when they will never
  // run. Later ones are destroyed with the hand-back.
  void drop();

 private:
  void post_drain(bool counted);
  // Posts the due drains until none is left, unless another thread does it already.
  void post_due_drains();
  void drain(bool counted);

  // First, so that it is released last: a queued resumption is destroyed before its io_context.
  std::shared_ptr<asio::io_context> io_;
  const size_t max_drains_;
  WorkerGrowth* const growth_;
  mutable std::mutex lock_;
  std::deque<std::move_only_function<void()>> from_compute_;
  std::deque<std::move_only_function<void()>> from_blocking_;
  size_t drains_ = 0;
  // Drains counted but not yet posted, and whether a thread is posting them.
  size_t due_ = 0;
  bool posting_ = false;
};

}  // namespace vesk::base::detail
