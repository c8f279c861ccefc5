#include "api/storage/storage_handle.h"

#include <array>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "api/context/execution_context.h"
#include "api/shutdown/storage_shutdown_set.h"
#include "base/runtime/join_set.h"

namespace vesk::api {
namespace {

constexpr size_t kShardCount = 16;

struct Shard {
  std::shared_mutex lock;
  std::unordered_map<uint64_t, StorageHandleRef> handles;
};

// The handle table: ids spread over shards by a hash keyed per process, so that lookups of
// different handles rarely meet on one lock.
class HandleTable {
 public:
  HandleTable() : key_(std::random_device{}() | 1) {}

  uint64_t insert(StorageHandleRef handle) {
    uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    if (id == 0) id = next_id_.fetch_add(1, std::memory_order_relaxed);
    Shard& shard = shard_of(id);
    std::unique_lock guard(shard.lock);
    shard.handles.emplace(id, std::move(handle));
    return id;
  }

  StorageHandleRef find(uint64_t id) {
    Shard& shard = shard_of(id);
    std::shared_lock guard(shard.lock);
    auto found = shard.handles.find(id);
    return found == shard.handles.end() ? nullptr : found->second;
  }

  StorageHandleRef remove(uint64_t id) {
    Shard& shard = shard_of(id);
    std::unique_lock guard(shard.lock);
    auto found = shard.handles.find(id);
    if (found == shard.handles.end()) return nullptr;
    StorageHandleRef handle = std::move(found->second);
    shard.handles.erase(found);
    return handle;
  }

  bool empty() {
    for (Shard& shard : shards_) {
      std::shared_lock guard(shard.lock);
      if (!shard.handles.empty()) return false;
    }
    return true;
  }

  std::vector<StorageHandleRef> remove_all() {
    std::vector<StorageHandleRef> handles;
    for (Shard& shard : shards_) {
      std::unique_lock guard(shard.lock);
      for (auto& [id, handle] : shard.handles) handles.push_back(std::move(handle));
      shard.handles.clear();
    }
    return handles;
  }

 private:
  Shard& shard_of(uint64_t id) {
    uint64_t mixed = (id ^ key_) * 0x9E3779B97F4A7C15ull;
    return shards_[(mixed >> 32) % kShardCount];
  }

  const uint64_t key_;
  std::atomic<uint64_t> next_id_{1};
  std::array<Shard, kShardCount> shards_;
};

// Never destroyed: calls may still look handles up while the process exits.
HandleTable& handle_table() {
  static HandleTable* table = new HandleTable();
  return *table;
}

void release_in_flight(StorageHandle& handle) {
  if (handle.in_flight.fetch_sub(1) == 1) handle.in_flight_released.notify_one();
}

// Closing by library shutdown: no call's switches apply, so the stores are flushed without syncing.
asio::awaitable<void> close_at_shutdown(StorageHandleRef handle) { co_await close_storage_handle(std::move(handle), false); }

}  // namespace

InFlightCall::~InFlightCall() {
  if (handle_) release_in_flight(*handle_);
}

uint64_t register_storage_handle(StorageHandleRef handle) { return handle_table().insert(std::move(handle)); }

StorageHandleRef get_storage_handle(uint64_t handle_id) {
  if (handle_id == 0) return nullptr;
  return handle_table().find(handle_id);
}

std::shared_ptr<InFlightCall> lookup_storage_handle(uint64_t handle_id) {
  StorageHandleRef handle = get_storage_handle(handle_id);
  if (!handle) return nullptr;
  // Counted before `closing` is read, while close sets `closing` before it reads the count: either
  // this call sees the flag and backs out, or close sees the call and waits for it.
  handle->in_flight.fetch_add(1);
  if (handle->closing.load()) {
    release_in_flight(*handle);
    return nullptr;
  }
  return std::make_shared<InFlightCall>(std::move(handle));
}

StorageHandleRef remove_storage_handle(uint64_t handle_id) {
  if (handle_id == 0) return nullptr;
  return handle_table().remove(handle_id);
}

std::vector<StorageHandleRef> remove_all_storage_handles() { return handle_table().remove_all(); }

bool storage_handles_open() { return !handle_table().empty(); }

asio::awaitable<void> close_storage_handle(StorageHandleRef handle, bool sync) {
  handle->closing.store(true);
  // A release between the read and the wait leaves its wake-up stored, so none is lost.
  while (handle->in_flight.load() != 0) co_await handle->in_flight_released.notified();
  register_store_shutdown(handle->immutable_store, handle->mutable_store, sync ? 1 : 0,
                          ExecutionContext::detached());
}

asio::awaitable<void> close_all_storage_handles() {
  base::JoinSet<void> closing;
  for (StorageHandleRef& handle : remove_all_storage_handles()) closing.spawn(close_at_shutdown(std::move(handle)));
  (void)co_await closing.join_all();
  co_await join_storage_shutdown_set();
}

}  // namespace vesk::api
