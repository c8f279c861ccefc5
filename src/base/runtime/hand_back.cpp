#include "base/runtime/hand_back.h"

#include <utility>

#include <asio/post.hpp>

namespace vesk::base::detail {
namespace {

// Resumptions a drain runs before it lets its worker run what they posted.
constexpr size_t kDrainRound = 32;

}  // namespace

HandBack::HandBack(std::shared_ptr<asio::io_context> io, size_t max_drains, WorkerGrowth* growth)
    : io_(std::move(io)), max_drains_(max_drains == 0 ? 1 : max_drains), growth_(growth) {}

void HandBack::push(std::move_only_function<void()> resume, From from) {
  bool post = false;
  {
    std::lock_guard guard(lock_);
    (from == From::kCompute ? from_compute_ : from_blocking_).push_back(std::move(resume));
    if (drains_ < max_drains_ && from_compute_.size() + from_blocking_.size() > drains_) {
      ++drains_;
      ++due_;
      post = !std::exchange(posting_, true);
    }
  }
  if (post) post_due_drains();
}

void HandBack::post_due_drains() {
  for (;;) {
    size_t due = 0;
    {
      std::lock_guard guard(lock_);
      due = std::exchange(due_, 0);
      if (due == 0) {
        posting_ = false;
        return;
      }
    }
    while (due-- > 0) post_drain(true);
  }
}

bool HandBack::relies_on_a_drain() const {
  std::lock_guard guard(lock_);
  return drains_ != 0;
}

void HandBack::post_extra_drain() { post_drain(false); }

// A queued drain does not keep the hand-back: the io_context it waits in is the hand-back's own.
void HandBack::post_drain(bool counted) {
  post_to_workers(growth_, [&] {
    asio::post(*io_, [weak = weak_from_this(), counted] {
      if (auto self = weak.lock()) self->drain(counted);
    });
  });
}

// A counted drain goes on, posting itself again after each round, until it finds the queue empty;
// an extra one runs one round.
void HandBack::drain(bool counted) {
  BusyWorker busy;
  for (size_t resumed = 0;; ++resumed) {
    std::move_only_function<void()> next;
    {
      std::lock_guard guard(lock_);
      auto& queue = from_compute_.empty() ? from_blocking_ : from_compute_;
      if (queue.empty()) {
        if (counted) --drains_;
        return;
      }
      if (resumed == kDrainRound) break;
      next = std::move(queue.front());
      queue.pop_front();
    }
    next();
  }
  if (counted) post_drain(true);
}

void HandBack::drop() {
  std::deque<std::move_only_function<void()>> compute, blocking;
  std::lock_guard guard(lock_);
  compute.swap(from_compute_);
  blocking.swap(from_blocking_);
}

}  // namespace vesk::base::detail
