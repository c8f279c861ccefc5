#include "api/storage/storage_handle.h"

#include <mutex>
#include <utility>

#include "api/context/execution_context.h"
#include "api/frame/id_table.h"
#include "api/shutdown/storage_shutdown_set.h"
#include "base/runtime/join_set.h"

namespace vesk::api {
namespace {

using HandleTable = IdTable<StorageHandle>;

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
