// Blocking jobs of one kind, short and many at once (the reads of a store), run by a few pool jobs
// that take them one after another. Each job alone would wake a parked pool thread, which parks again
// once the job has ended: on a busy machine the wake-up and the sleep cost more processor time than
// a short read. Here a job submitted while a lane runs waits in the lanes' queue and the lane takes it
// next, without a wake-up; a new lane starts only while the queue grows faster than the running lanes
// take it. Past a first few lanes, one more starts only while the job at the head of the queue has
// waited long: jobs that wait for the disk (a store not in the page cache) then still run many side
// by side, while jobs that wait only for a processor keep to the few. Jobs of one set of lanes must
// never wait for one another: a job waiting for another queued behind it would wait for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vesk::base {
namespace detail {
class BlockingPool;
}  // namespace detail

class BlockingLanes {
 public:
  // Up to `lanes` (at least one) start as the queue grows; past them, up to `lanes_when_slow`, one
  // more starts only while the job at the head of the queue has waited `slow` or longer.
  BlockingLanes(size_t lanes, size_t lanes_when_slow, std::chrono::steady_clock::duration slow);
  BlockingLanes(const BlockingLanes&) = delete;
  BlockingLanes& operator=(const BlockingLanes&) = delete;

  // Queues `run` to run on a lane of `pool`. When the pool refuses a lane and none runs, every queued
  // job's `refuse` is called instead of its `run` (the caller's among them, perhaps before this
  // returns). A lane the pool drops unrun at its shutdown drops the queued jobs with it, unrun, as
  // the pool drops its own. Any thread. Internal to the runtime (see run_blocking_in).
  void submit(detail::BlockingPool& pool, std::move_only_function<void()> run, std::move_only_function<void()> refuse);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::base
