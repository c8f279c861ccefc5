#include "base/runtime/semaphore.h"

#include <mutex>
#include <vector>

#include "base/runtime/wait_queue.h"

namespace vesk::base {

namespace {

// The waiters one release grants, resumed once the semaphore's lock is let go: nearly always one,
// held without an allocation.
struct GrantedWaiters {
  detail::WaitEntryPtr first;
  std::vector<detail::WaitEntryPtr> more;

  void add(detail::WaitEntryPtr entry) {
    if (first == nullptr) {
      first = std::move(entry);
    } else {
      more.push_back(std::move(entry));
    }
  }

  // Resumes the granted waiters in the order they were granted.
  void resume() {
    if (first == nullptr) return;
    first->complete({});
    for (const detail::WaitEntryPtr& entry : more) entry->complete({});
  }
};

}  // namespace

struct Semaphore::State {
  mutable std::mutex lock;
  size_t permits = 0;
  detail::RingQueue<detail::WaitEntryPtr> waiters;

  // Hands free permits to the waiters at the front, in order, marking each done; call with the lock
  // held. The caller resumes the granted waiters once it has let the lock go: a resumption posts to
  // the waiter's executor, which may wake a thread, and every other release and acquire of the
  // semaphore would wait behind that. A waiter marked done is no longer cancelled.
  void grant_front(GrantedWaiters& granted) {
    while (!waiters.empty() && waiters.front()->request <= permits) {
      permits -= waiters.front()->request;
      waiters.front()->done = true;
      granted.add(std::move(waiters.front()));
      waiters.pop_front();
    }
  }

  void release(size_t count) {
    GrantedWaiters granted;
    {
      std::lock_guard guard(lock);
      permits += count;
      grant_front(granted);
    }
    granted.resume();
  }

  void cancel(const detail::WaitEntryPtr& entry) {
    GrantedWaiters granted;
    {
      std::lock_guard guard(lock);
      if (entry->done) return;
      waiters.erase(entry);
      detail::wake_entry(entry, asio::error::operation_aborted);
      grant_front(granted);
    }
    granted.resume();
  }
};

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (state_ != nullptr && count_ > 0) static_cast<Semaphore::State*>(state_.get())->release(count_);
  count_ = 0;
}

Semaphore::Semaphore(size_t permits) : state_(std::make_shared<State>()) { state_->permits = permits; }

Semaphore::~Semaphore() = default;

asio::awaitable<SemaphorePermit> Semaphore::acquire(size_t count) {
  if (auto permit = try_acquire(count)) co_return std::move(*permit);
  auto state = state_;
  // Built apart from the co_await: g++ 12 may destroy lambda temporaries of a co_await twice.
  auto waiting = detail::suspend_until_woken(
      state->lock, count,
      [&state, count](const detail::WaitEntryPtr& entry) {
        if (state->waiters.empty() && state->permits >= count) {
          state->permits -= count;
          return true;
        }
        state->waiters.push_back(entry);
        return false;
      },
      [state](const detail::WaitEntryPtr& entry) { state->cancel(entry); });
  co_await std::move(waiting);
  co_return SemaphorePermit(state, count);
}

std::optional<SemaphorePermit> Semaphore::try_acquire(size_t count) {
  std::lock_guard guard(state_->lock);
  if (!state_->waiters.empty() || state_->permits < count) return std::nullopt;
  state_->permits -= count;
  return SemaphorePermit(state_, count);
}

void Semaphore::add_permits(size_t count) { state_->release(count); }

size_t Semaphore::available_permits() const {
  std::lock_guard guard(state_->lock);
  return state_->permits;
}

}  // namespace vesk::base

namespace vesk::base {

size_t Semaphore::waiters() const {
  std::lock_guard guard(state_->lock);
  return state_->waiters.size();
}

}  // namespace vesk::base
