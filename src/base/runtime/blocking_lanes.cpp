#include "base/runtime/blocking_lanes.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "base/runtime/blocking_pool.h"

namespace vesk::base {

struct BlockingLanes::State {
  using Clock = std::chrono::steady_clock;

  struct Queued {
    std::move_only_function<void()> run;
    std::move_only_function<void()> refuse;
    Clock::time_point since;
  };

  State(size_t first, size_t when_slow, Clock::duration slow_wait)
      : quick_lanes(std::max<size_t>(first, 1)), most_lanes(std::max(quick_lanes, when_slow)), slow(slow_wait) {}

  const size_t quick_lanes;
  const size_t most_lanes;
  const Clock::duration slow;
  std::mutex lock;
  std::deque<Queued> queued;
  size_t lanes = 0;  // submitted to the pool and not yet ended

  // Whether one more lane is to start for the jobs queued (`now` the time of the latest): always when
  // none runs, else only while more jobs wait than lanes run, so that jobs coming one by one keep to
  // the lane there is; past the quick lanes only while the oldest has waited long.
  bool wants_lane(Clock::time_point now) const {
    if (lanes == 0) return true;
    if (queued.size() <= lanes || lanes >= most_lanes) return false;
    return lanes < quick_lanes || now - queued.front().since >= slow;
  }

  // Ends a lane; called with the lock held. Returns the queued jobs when it was the last one, for
  // the caller to refuse or drop once the lock is free: no lane is left to run them.
  std::deque<Queued> end_lane() {
    --lanes;
    if (lanes != 0) return {};
    return std::exchange(queued, {});
  }
};

namespace {

using State = BlockingLanes::State;

// A lane on the pool: runs queued jobs until none is left. Dropped by the pool without running, it
// ends its lane and, when that was the last, drops the jobs no lane will run.
class Lane {
 public:
  explicit Lane(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() {
    if (!state_) return;
    std::deque<State::Queued> left;
    {
      std::lock_guard guard(state_->lock);
      left = state_->end_lane();
    }
  }

  // Makes the lane end nothing when destroyed: for a lane the pool refused, ended by the caller.
  void disarm() { state_.reset(); }

  void operator()() {
    std::shared_ptr<State> state = std::move(state_);
    for (;;) {
      State::Queued next;
      {
        std::lock_guard guard(state->lock);
        if (state->queued.empty()) {
          --state->lanes;
          return;
        }
        next = std::move(state->queued.front());
        state->queued.pop_front();
      }
      next.run();
    }
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

BlockingLanes::BlockingLanes(size_t lanes, size_t lanes_when_slow, std::chrono::steady_clock::duration slow)
    : state_(std::make_shared<State>(lanes, lanes_when_slow, slow)) {}

void BlockingLanes::submit(detail::BlockingPool& pool, std::move_only_function<void()> run,
                           std::move_only_function<void()> refuse) {
  {
    const State::Clock::time_point now = State::Clock::now();
    std::lock_guard guard(state_->lock);
    state_->queued.push_back(State::Queued{std::move(run), std::move(refuse), now});
    if (!state_->wants_lane(now)) return;
    ++state_->lanes;
  }
  // A refused lane is ended here, not by the destructor of the lane the pool dropped: the jobs it
  // would have run are refused, not dropped.
  auto lane = std::make_shared<Lane>(state_);
  if (pool.submit([lane] { (*lane)(); })) return;
  lane->disarm();
  std::deque<State::Queued> left;
  {
    std::lock_guard guard(state_->lock);
    left = state_->end_lane();
  }
  for (State::Queued& job : left) job.refuse();
}

}  // namespace vesk::base
