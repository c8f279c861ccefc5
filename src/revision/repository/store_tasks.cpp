#include "revision/repository/store_tasks.h"

#include <utility>

#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::revision {
namespace {

asio::awaitable<void> flush_stores(storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                   RepositoryLock lock, bool sync) {
  if (immutable_store) {
    auto shut_down = co_await immutable_store->shutdown();
    auto flushed = co_await immutable_store->flush(sync);
  }
  if (mutable_store) {
    auto flushed = co_await mutable_store->flush(sync);
  }
  immutable_store.reset();
  mutable_store.reset();
  lock.reset();
}

asio::awaitable<void> hold_stores(storage::StoreHandle immutable_store, MutableStoreHandle mutable_store,
                                  std::chrono::steady_clock::duration duration) {
  co_await base::sleep_for(duration);
}

// The content store first: the key-value store is not written when the content its records name
// could not be.
asio::awaitable<Result<void, error_set::CallError>> flush_written_stores(storage::StoreHandle immutable_store,
                                                                         MutableStoreHandle mutable_store,
                                                                         bool sync) {
  if (immutable_store) {
    auto flushed = co_await immutable_store->flush(sync);
    VESK_CO_TRY_VOID(forward<error_set::CallError>(std::move(flushed), "flushing immutable store"));
  }
  if (!mutable_store) co_return Result<void, error_set::CallError>{};
  auto flushed = co_await mutable_store->flush(sync);
  co_return forward<error_set::CallError>(std::move(flushed), "flushing mutable store");
}

}  // namespace

asio::awaitable<Result<void, error_set::CallError>> finish_call_stores(RepositoryRef repository, bool sync) {
  if (!repository->write_token()) {
    spawn_store_flush(*repository, sync);
    co_return Result<void, error_set::CallError>{};
  }
  storage::StoreHandle immutable_store = repository->immutable_store();
  MutableStoreHandle mutable_store = repository->mutable_store();
  auto flushing = flush_written_stores(immutable_store, mutable_store, sync);
  auto flushed = co_await std::move(flushing);
  // The key-value store is left out: a later call may be changing it by the time this task runs.
  base::spawn_background(base::TaskContext(),
                         flush_stores(std::move(immutable_store), nullptr, repository->repository_lock(), sync));
  co_return flushed;
}

void spawn_store_flush(const RepositoryContext& context, bool sync) {
  MutableStoreHandle mutable_store = context.write_token() ? context.mutable_store() : nullptr;
  // A background task, so that a repository flush call waits for it.
  base::spawn_background(base::TaskContext(), flush_stores(context.immutable_store(), std::move(mutable_store),
                                                           context.repository_lock(), sync));
}

void keep_stores_alive(const RepositoryContext& context, std::chrono::steady_clock::duration duration) {
  base::spawn_with_context(base::TaskContext(),
                           hold_stores(context.immutable_store(), context.mutable_store(), duration));
}

std::chrono::seconds keep_alive_duration(uint64_t seconds) {
  // Capped where the runtime's clock can still add it to the present time.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::duration::max() / 2);
  if (seconds == 0) return std::chrono::seconds(10);
  if (seconds > static_cast<uint64_t>(kLongest.count())) return kLongest;
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace vesk::revision
