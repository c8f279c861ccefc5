/*
 * Carries events through one locked queue from senders on any thread to the host's callback, which
 * a drain job on the runtime's executor runs. A count of strong senders decides how long the
 * channel lives: each push happens under such a count, and once it reaches zero the drain empties
 * the queue, delivers the end event and wakes the waiters. EventRelay holds the first count, takes
 * a brief extra one for each send, and gives up its own in close_and_wait().
 */
#include "api/relay/event_relay.h"

#include <atomic>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/host_code.h"
#include "base/runtime/worker_mark.h"
#include "base/runtime/runtime.h"

namespace vesk::api {
namespace {

thread_local bool delivering_event = false;

constexpr uint32_t kEndEventType = 5;
// Events delivered before the delivery loop yields its worker to other jobs.
constexpr size_t kDeliveryBatch = 64;

// The flag covers the callback alone, so code run by releasing `completion` or `owned` already
// counts as outside a callback.
void deliver(const CallbackBox& callback, RelayMessage& message) {
  delivering_event = true;
  {
    base::HostCodeRegion host_code;
    callback.invoke(message.event);
  }
  delivering_event = false;
  message.completion.reset();
  message.owned.reset();
}

}  // namespace

bool inside_event_callback() { return delivering_event; }

// The channel shared by the relay, its senders and its delivery loop.
class RelayChannel : public std::enable_shared_from_this<RelayChannel> {
 public:
  // Without a callback the channel starts closed and done: pushes are dropped and wait_done()
  // completes with no end event. The initialisers read earlier members, so callback_,
  // receiver_open_ and done_ must stay declared in that order.
  explicit RelayChannel(std::optional<CallbackBox> callback)
      : callback_(std::move(callback)), receiver_open_(callback_.has_value()), done_(!receiver_open_) {}

  void add_first_strong() { strong_.store(1); }

  // Adds a strong count only while another is still held; going from 0 to 1 could admit an event
  // after the end event. A failed exchange reloads `count`, so the loop notices a drop to zero and
  // gives up.
  bool try_acquire_strong() {
    size_t count = strong_.load();
    while (count != 0) {
      if (strong_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }

  void release_strong() {
    // The release that takes the count from 1 to 0 must schedule a drain even with an empty queue,
    // or no job would deliver the end event.
    if (strong_.fetch_sub(1) != 1) return;
    std::lock_guard lock(mutex_);
    schedule_locked();
  }

  void add_holder() { holders_.fetch_add(1); }
  void remove_holder() { holders_.fetch_sub(1); }
  bool has_holders() const { return holders_.load() != 0; }

  void push(RelayMessage message) {
    std::unique_lock lock(mutex_);
    if (!receiver_open_) {
      lock.unlock();
      return;  // `message` is dropped here, outside the lock
    }
    queue_.push_back(std::move(message));
    schedule_locked();
  }

  asio::awaitable<void> wait_done() {
    // `self` keeps the channel alive while waiting; the initiation only holds a plain pointer,
    // since g++ 12 may destroy temporaries of a co_await expression twice.
    const auto self = shared_from_this();
    RelayChannel* channel = self.get();
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [channel](auto handler) { channel->on_done(std::move(handler)); }, asio::use_awaitable);
  }

 private:
  template <class Handler>
  void on_done(Handler handler) {
    // finish_delivery() sets done_ under this same lock, so a handler is either registered before
    // the waiters are swapped out or finds done_ set and is posted at once.
    std::unique_lock lock(mutex_);
    if (!done_) {
      // std::function needs a copyable target and the handler may be move-only, so a shared
      // pointer carries it until the single wake moves it out.
      auto shared = std::make_shared<Handler>(std::move(handler));
      waiters_.push_back([shared] {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, std::move(*shared));
      });
      return;
    }
    lock.unlock();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }

  // Call with mutex_ held. draining_ admits one drain job at a time, which is what keeps callbacks
  // in order and never overlapping.
  void schedule_locked() {
    if (draining_ || finished_ || !receiver_open_) return;
    draining_ = true;
    asio::post(base::runtime_handle()->executor(), [self = shared_from_this()] { self->drain(); });
  }

  // Runs the host's callback for each event; before the first, the runtime is told that this worker
  // may block in the host's code.
  void drain() {
    base::before_host_code();
    for (size_t delivered = 0;; ++delivered) {
      std::unique_lock lock(mutex_);
      // With 150 events queued, three jobs deliver 64, 64 and 22. draining_ is cleared first
      // because schedule_locked() does nothing while it is set.
      if (delivered == kDeliveryBatch) {
        draining_ = false;
        schedule_locked();
        return;
      }
      if (queue_.empty()) {
        // The last release lowers the count before it takes mutex_, so either this check sees zero
        // or that release finds draining_ cleared and schedules a new job.
        if (strong_.load() != 0) {
          draining_ = false;
          return;
        }
        finished_ = true;
        receiver_open_ = false;
        lock.unlock();
        finish_delivery();
        return;
      }
      RelayMessage message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      deliver(*callback_, message);
    }
  }

  // done_ is set only after the callback has returned from the end event, so a waiter never
  // resumes before that. The waiters are called outside the lock.
  void finish_delivery() {
    RelayMessage end;
    end.event.type = kEndEventType;
    deliver(*callback_, end);
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      waiters.swap(waiters_);
    }
    for (auto& wake : waiters) wake();
  }

  std::optional<CallbackBox> callback_;
  std::mutex mutex_;
  std::deque<RelayMessage> queue_;
  bool receiver_open_;
  bool draining_ = false;
  bool finished_ = false;
  bool done_;
  std::vector<std::function<void()>> waiters_;
  std::atomic<size_t> strong_{0};
  std::atomic<size_t> holders_{0};
};

// Adopts a strong count the caller has already taken; only the holder count is added here.
RelaySender::RelaySender(std::shared_ptr<RelayChannel> channel, Kind kind)
    : channel_(std::move(channel)), kind_(kind) {
  if (kind_ == Kind::Holder) channel_->add_holder();
}

RelaySender::RelaySender(RelaySender&& other) noexcept
    : channel_(std::move(other.channel_)), kind_(other.kind_) {}

RelaySender& RelaySender::operator=(RelaySender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    kind_ = other.kind_;
  }
  return *this;
}

RelaySender::~RelaySender() { release(); }

void RelaySender::release() {
  if (!channel_) return;
  // Emptying channel_ first makes a second release do nothing, so a count is given back once.
  auto channel = std::move(channel_);
  if (kind_ == Kind::Holder) channel->remove_holder();
  channel->release_strong();
}

void RelaySender::send(RelayMessage message) const {
  if (channel_) channel_->push(std::move(message));
}

EventRelay EventRelay::create(std::optional<CallbackBox> callback) {
  EventRelay relay;
  relay.channel_ = std::make_shared<RelayChannel>(std::move(callback));
  relay.channel_->add_first_strong();
  relay.own_sender_.emplace(RelaySender(relay.channel_, RelaySender::Kind::Own));
  return relay;
}

EventRelay EventRelay::detached() { return EventRelay(); }

EventRelay::EventRelay(EventRelay&&) noexcept = default;
EventRelay& EventRelay::operator=(EventRelay&&) noexcept = default;
EventRelay::~EventRelay() = default;

void EventRelay::send(RelayMessage message) const {
  if (!channel_ || !channel_->try_acquire_strong()) return;
  // The temporary takes over the count just acquired. If the relay closes meanwhile, its release
  // may be the last one, and the end event then follows this event.
  RelaySender temporary(channel_, RelaySender::Kind::Temporary);
  temporary.send(std::move(message));
}

std::optional<RelaySender> EventRelay::sender() const {
  if (!channel_ || !channel_->try_acquire_strong()) return std::nullopt;
  return RelaySender(channel_, RelaySender::Kind::Holder);
}

asio::awaitable<void> EventRelay::close_and_wait() {
  std::optional<RelaySender> own;
  {
    std::lock_guard lock(*sender_mutex_);
    own.swap(own_sender_);
  }
  own.reset();
  if (!channel_ || channel_->has_holders()) co_return;
  co_await channel_->wait_done();
}

}  // namespace vesk::api
