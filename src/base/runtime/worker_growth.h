// When the runtime starts its workers: the first with the runtime, each further one when work comes
// from outside the workers (a pool thread handing back resumptions, a host's call, another library's
// callback) or a worker is about to run a host's code, while no other worker is idle; one at a time,
// up to the budget. What a worker posts runs on that worker, so only work from outside needs another.
// A worker counts as busy while it runs a task's code or a host's; started workers stay until the
// runtime stops. Thread-safe; internal to the runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vesk::base::detail {

class WorkerGrowth {
 public:
  // `start_worker` starts one more worker thread, which calls arrived() first, and returns false
  // when it cannot (the runtime has stopped, or the system refuses the thread).
  WorkerGrowth(uint64_t max_workers, std::function<bool()> start_worker);
  WorkerGrowth(const WorkerGrowth&) = delete;
  WorkerGrowth& operator=(const WorkerGrowth&) = delete;

  // Counts the worker the runtime starts itself, before it starts.
  void count_first_worker();
  // Work posted to the workers from a thread that is not one of them: `post` runs, and then, when
  // no worker was idle and none was starting, one more starts. The work is posted first, so that it
  // waits for no thread start: one takes up to a millisecond while other threads change the memory
  // map, and a worker that frees up meanwhile takes the work. On a worker of this runtime it only posts.
  template <class Post>
  void post_from_outside(Post&& post) {
    const bool another = wants_another_for_post();
    std::forward<Post>(post)();
    if (another) start_one();
  }
  // On a worker about to run a host's code, which may block it: the same, with that worker left out.
  void before_host_code();

  // The calling thread is a new worker of this runtime.
  void arrived();

  uint64_t started_workers() const { return started_.load(std::memory_order_relaxed); }

 private:
  struct alignas(64) Slot {
    std::atomic<bool> busy{false};
  };

  bool wants_another_for_post() const;
  bool all_started() const;
  bool another_idle(const std::atomic<bool>* except) const;
  void start_one();

  const uint64_t max_;
  std::function<bool()> start_worker_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint64_t> started_{0};
  std::atomic<uint64_t> arrived_{0};
  std::atomic<bool> starting_{false};

};

// Posts work to the workers through `growth` (WorkerGrowth::post_from_outside), or alone where the
// workers have no growth.
template <class Post>
void post_to_workers(WorkerGrowth* growth, Post&& post) {
  if (growth != nullptr) {
    growth->post_from_outside(std::forward<Post>(post));
  } else {
    std::forward<Post>(post)();
  }
}

// While it lives, the calling worker (if it is one) counts as busy; nested ones change nothing.
class BusyWorker {
 public:
  BusyWorker();
  ~BusyWorker();
  BusyWorker(const BusyWorker&) = delete;
  BusyWorker& operator=(const BusyWorker&) = delete;

 private:
  std::atomic<bool>* marked_ = nullptr;
};

// Around a host's code on a worker (the outermost region of the thread): the worker counts as busy
// until host_code_ends(), and another starts first when no other is idle, so that what the pools
// hand back meanwhile finds a worker. Nothing on other threads.
void host_code_begins();
void host_code_ends();

}  // namespace vesk::base::detail
