// Suspending a coroutine until another party wakes it: the building block of the runtime's
// semaphore, notify and task waits. Internal to the runtime (its .cpp files and join_set.h). A waiter is woken exactly
// once: by its primitive, or with operation_aborted when its task is cancelled. Wakes are posted to
// the waiter's own executor, so they never run the waiter inline.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk::base::detail {

// A first-in first-out line kept in a ring that takes no memory until the first item joins it.
// Every task, semaphore and notify has a line of waiters and most never see one waiter, so an
// empty line must cost nothing (a std::deque allocates its map and a node when constructed).
// The ring doubles when full and keeps its room when emptied. Not thread-safe: its owner locks.
template <class T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  T& front() { return slots_[head_]; }
  // The item `index` places behind the front.
  T& operator[](size_t index) { return slots_[slot_of(index)]; }

  void push_back(T item) {
    if (count_ == slots_.size()) grow();
    slots_[slot_of(count_)] = std::move(item);
    ++count_;
  }

  // Drops the front item; the line must not be empty.
  void pop_front() {
    slots_[head_] = T();
    head_ = slot_of(1);
    --count_;
  }

  // Takes the first item equal to `item` out of the line, keeping the order of the others; false
  // when there is none.
  bool erase(const T& item) {
    size_t at = 0;
    while (at < count_ && !((*this)[at] == item)) ++at;
    if (at == count_) return false;
    for (; at + 1 < count_; ++at) (*this)[at] = std::move((*this)[at + 1]);
    (*this)[at] = T();
    --count_;
    return true;
  }

  void clear() {
    while (!empty()) pop_front();
  }

 private:
  static constexpr size_t kFirstRoom = 4;

  size_t slot_of(size_t index) const { return (head_ + index) & (slots_.size() - 1); }

  // Moves the items to a ring twice the size (its size a power of two), the front at slot 0.
  void grow() {
    std::vector<T> larger(slots_.empty() ? kFirstRoom : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move((*this)[i]);
    slots_.swap(larger);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct WaitEntry {
  size_t request = 0;
  bool done = false;
  std::move_only_function<void(std::error_code)> complete;
};
using WaitEntryPtr = std::shared_ptr<WaitEntry>;

// Marks `entry` done and resumes its waiter; call with the primitive's lock held.
inline void wake_entry(const WaitEntryPtr& entry, std::error_code error = {}) {
  entry->done = true;
  entry->complete(error);
}

// Suspends the calling coroutine. `enlist(entry)` runs under `lock`: it returns true to resume at once
// (the condition already holds) or keeps the entry to wake it later. `cancel(entry)` runs when the
// waiting task is cancelled; it should take the lock, drop the entry if it is not done yet and wake it
// with operation_aborted. Throws std::system_error when woken with an error.
template <class Enlist, class Cancel>
asio::awaitable<void> suspend_until_woken(std::mutex& lock, size_t request, Enlist enlist,
                                          Cancel cancel) {
  // Not a coroutine itself: g++ 12 can destroy by-value lambda arguments of a coroutine twice.
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      [&lock, request, enlist = std::move(enlist), cancel = std::move(cancel)](auto handler) mutable {
        auto entry = std::make_shared<WaitEntry>();
        entry->request = request;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        entry->complete = [handler = std::move(handler), executor, slot](std::error_code error) mutable {
          asio::post(executor, [handler = std::move(handler), slot, error]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(error);
          });
        };
        if (slot.is_connected()) {
          slot.assign([entry, cancel](asio::cancellation_type) mutable { cancel(entry); });
        }
        std::unique_lock guard(lock);
        if (enlist(entry)) wake_entry(entry);
      },
      asio::use_awaitable);
}

}  // namespace vesk::base::detail
