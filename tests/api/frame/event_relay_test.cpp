// The event relay: ordered, serialised delivery ending with exactly one end event; finishing waits
// for the end event unless a long-lived holder keeps the relay open.
#include "api/relay/event_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::api {
namespace {

// Records the events a relay delivers; checks that deliveries never overlap.
struct Delivery {
  // A Delivery plays the host's callback and logs each event's type with the first number of its
  // payload; the tests send numbered messages, finish the relay and compare the log. Type 5 is the
  // end event and 2 the final result, while types from 100 up are the tests' own. The relay holds
  // a plain pointer to the Delivery, so that object has to outlive the end event.
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint64_t>> events;  // type, payload number
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  static void callback(const VeskEvent* event, void* context) {
    auto* self = static_cast<Delivery*>(context);
    // Counted before the mutex is taken: under the lock, overlapping calls would queue up and go
    // unseen. The flag is not cleared again, so one overlap is enough to fail the test.
    if (self->inside.fetch_add(1) != 0) self->overlapped.store(true);
    uint64_t number = 0;
    // For events the tests did not send, this is just the first eight payload bytes; only the
    // numbers of types from 100 up are compared.
    std::memcpy(&number, event->data.bytes, sizeof number);
    {
      std::lock_guard lock(self->mutex);
      self->events.emplace_back(event->type, number);
    }
    self->inside.fetch_sub(1);
  }
  size_t ends() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& e : events) n += e.first == 5;
    return n;
  }
  bool ends_last() {
    std::lock_guard lock(mutex);
    return !events.empty() && events.back().first == 5;
  }
};

// The message itself holds owned, so a weak reference to it shows when the relay lets the message
// go.
RelayMessage numbered(uint32_t type, uint64_t number, std::shared_ptr<const void> owned = nullptr) {
  RelayMessage message;
  message.event.type = type;
  std::memcpy(message.event.data.bytes, &number, sizeof number);
  message.owned = std::move(owned);
  return message;
}

int32_t finish(EventRelay& relay, int32_t code) {
  // A code other than 0 becomes a failure with that code, and the call's code is handed back: 45
  // gives 45.
  return base::block_on(relay_finish(relay, code == 0 ? CallOutcome::success() : CallOutcome::failure(code, "failed")));
}

TEST(EventRelay, ProducersKeepTheirOrderAndTheEndComesOnceAndLast) {
  Delivery delivery;
  EventRelay relay = EventRelay::create(CallbackBox{&Delivery::callback, &delivery});
  constexpr int kProducers = 4;
  constexpr uint64_t kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is captured by value because the loop goes on changing it; relay can be a reference
    // because the threads are joined before it goes.
    producers.emplace_back([&relay, p] {
      for (uint64_t i = 0; i < kPerProducer; ++i) relay.send(numbered(100 + p, i));
    });
  }
  // The joins come before finish(), since an event sent after it would be dropped and the counts
  // would fall short.
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(finish(relay, 0), 0);
  EXPECT_EQ(delivery.ends(), 1u);
  EXPECT_TRUE(delivery.ends_last());
  EXPECT_FALSE(delivery.overlapped.load());
  // next[p] is the number expected next from producer p. The producers may interleave freely, but
  // each one's numbers must run 0, 1, 2 without a gap or repeat and end at 500.
  std::vector<uint64_t> next(kProducers, 0);
  for (const auto& [type, number] : delivery.events) {
    if (type < 100) continue;
    EXPECT_EQ(number, next[type - 100]++) << "producer " << type - 100;
  }
  for (uint64_t n : next) EXPECT_EQ(n, kPerProducer);
  EXPECT_EQ(delivery.events[delivery.events.size() - 2].first, 2u) << "the final result precedes the end";
}

TEST(EventRelay, WithoutCallbackEveryEventIsDroppedAndFinishReturnsAtOnce) {
  EventRelay relay = EventRelay::create(std::nullopt);
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  // The pointer is moved in, so after the send only the relay could still keep the memory alive.
  relay.send(numbered(100, 1, std::move(owned)));
  EXPECT_TRUE(watch.expired()) << "a dropped event frees what it owns at once";
  EXPECT_EQ(finish(relay, 45), 45);
}

TEST(EventRelay, EventMemoryIsFreedAfterTheCallbackReturns) {
  struct Watch {
    std::weak_ptr<int> owned;
    // -1 means the callback never saw the event, 0 that the memory was already gone, and 1 that it
    // was alive.
    std::atomic<int> alive_during_callback{-1};
    static void callback(const VeskEvent* event, void* context) {
      auto* self = static_cast<Watch*>(context);
      if (event->type == 100) self->alive_during_callback.store(self->owned.expired() ? 0 : 1);
    }
  } watch;
  EventRelay relay = EventRelay::create(CallbackBox{&Watch::callback, &watch});
  auto owned = std::make_shared<int>(1);
  watch.owned = owned;
  relay.send(numbered(100, 0, std::move(owned)));
  finish(relay, 0);
  EXPECT_EQ(watch.alive_during_callback.load(), 1);
  EXPECT_TRUE(watch.owned.expired());
}

TEST(EventRelay, EventsAfterFinishAreDropped) {
  Delivery delivery;
  EventRelay relay = EventRelay::create(CallbackBox{&Delivery::callback, &delivery});
  finish(relay, 0);
  relay.send(numbered(100, 1));
  EXPECT_FALSE(relay.sender().has_value());
  std::lock_guard lock(delivery.mutex);
  // Two events are the result and the end; the late one must not add a third.
  ASSERT_EQ(delivery.events.size(), 2u);
  EXPECT_EQ(delivery.events.back().first, 5u);
}

TEST(EventRelay, LongLivedHolderLetsFinishReturnAndDelaysTheEnd) {
  Delivery delivery;
  EventRelay relay = EventRelay::create(CallbackBox{&Delivery::callback, &delivery});
  // A held sender keeps the relay open past finish(), and the end event comes only once it is
  // reset.
  std::optional<RelaySender> subscription = relay.sender();
  ASSERT_TRUE(subscription.has_value());
  EXPECT_EQ(finish(relay, 0), 0);
  EXPECT_EQ(delivery.ends(), 0u);
  // The call is already finished here, but a sender taken before that still delivers.
  subscription->send(numbered(100, 9));
  subscription.reset();
  // Nothing blocks until the end event now, so the test polls, for up to 2000 times 5 ms or about
  // 10 seconds.
  for (int i = 0; i < 2000 && delivery.ends() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(delivery.ends(), 1u);
  EXPECT_TRUE(delivery.ends_last());
  // Locked only after ends() and ends_last(), which take the same non-recursive mutex and would
  // otherwise deadlock.
  std::lock_guard lock(delivery.mutex);
  EXPECT_EQ(delivery.events[delivery.events.size() - 2].first, 100u) << "the holder's event came before the end";
}

// A send that happens to be in flight while the call finishes must not let finish return early:
// the host may free its callback context as soon as the blocking export returns.
TEST(EventRelay, FinishWaitsForTheEndWhileAProducerIsStillSending) {
  // Whether a send is in flight at the moment of closing depends on timing, hence the many rounds.
  for (int round = 0; round < 200; ++round) {
    auto delivery = std::make_shared<Delivery>();
    auto relay = std::make_shared<EventRelay>(EventRelay::create(CallbackBox{&Delivery::callback, delivery.get()}));
    auto result_sent = std::make_shared<std::atomic<bool>>(false);
    auto producer_started = std::make_shared<std::atomic<bool>>(false);
    std::thread producer([relay, result_sent, producer_started] {
      // The test thread spins until this is set, so the producer is already running when the relay
      // closes.
      producer_started->store(true);
      // The loop stops on the result and not on the close, so its last send can still be under way
      // while the relay closes.
      for (uint64_t i = 0; !result_sent->load(); ++i) relay->send(numbered(100, i));
    });
    while (!producer_started->load()) std::this_thread::yield();
    // The lambda has no captures and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would stay in the lambda object.
    const int32_t code = base::block_on([](std::shared_ptr<EventRelay> relay,
                                           std::shared_ptr<std::atomic<bool>> sent) -> asio::awaitable<int32_t> {
      relay->send(numbered(2, 0));
      sent->store(true);
      co_await relay->close_and_wait();
      co_return 0;
    }(relay, result_sent));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(delivery->ends(), 1u) << "round " << round << ": finish returned before the end event";
    producer.join();
  }
}

}  // namespace
}  // namespace vesk::api
