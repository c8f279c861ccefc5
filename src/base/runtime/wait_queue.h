// Suspending a coroutine until another party wakes it: the building block of the runtime's
// semaphore, notify and task waits. Internal to the runtime's .cpp files. A waiter is woken exactly
// once: by its primitive, or with operation_aborted when its task is cancelled. Wakes are posted to
// the waiter's own executor, so they never run the waiter inline.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk::base::detail {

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
