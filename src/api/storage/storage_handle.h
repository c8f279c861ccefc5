// Storage handles: a pair of stores (content and key-value) opened once by `vesk_storage_open` and
// named by an id in the process-wide handle table until `vesk_storage_close` takes it out. Every
// other storage call looks its handle up and is counted in flight on it; closing waits until that
// count is zero, then leaves the flushing of the stores to a background task. The table and the
// handle's counters are safe from any thread; the rest of a handle is read-only after opening.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/storage/handle_remote.h"
#include "base/runtime/notify.h"
#include "storage/immutable_store.h"
#include "storage/mutable_store.h"

namespace vesk::api {

struct StorageHandle {
  std::string identity;
  std::shared_ptr<storage::ImmutableStore> immutable_store;
  std::shared_ptr<storage::MutableStore> mutable_store;
  // Present exactly when the handle was opened with a remote configuration.
  std::shared_ptr<HandleRemote> remote;
  // The `offline`, `local` and `remote` switches of the opening call.
  bool bound_offline = false;
  bool bound_local = false;
  bool bound_remote = false;

  std::atomic<uint64_t> in_flight{0};
  base::Notify in_flight_released;
  std::atomic<bool> closing{false};
};

using StorageHandleRef = std::shared_ptr<StorageHandle>;

// A storage call's registration on its handle: released (and the closing side woken when it was the
// last) when this goes away.
class InFlightCall {
 public:
  explicit InFlightCall(StorageHandleRef handle) : handle_(std::move(handle)) {}
  InFlightCall(const InFlightCall&) = delete;
  InFlightCall& operator=(const InFlightCall&) = delete;
  ~InFlightCall();

  const StorageHandleRef& handle() const { return handle_; }

 private:
  StorageHandleRef handle_;
};

// Stores the handle under the next id (1, 2, ...; 0 is never issued) and returns the id.
uint64_t register_storage_handle(StorageHandleRef handle);

// The handle of `handle_id`, without registration; null for 0 and for ids not in the table.
StorageHandleRef get_storage_handle(uint64_t handle_id);

// The handle of `handle_id` with the caller counted in flight on it; null when the id is unknown or
// the handle is closing.
std::shared_ptr<InFlightCall> lookup_storage_handle(uint64_t handle_id);

// Takes the handle out of the table; null when it was not there.
StorageHandleRef remove_storage_handle(uint64_t handle_id);

// Takes every handle out of the table.
std::vector<StorageHandleRef> remove_all_storage_handles();

// True while the table holds a handle.
bool storage_handles_open();

// Marks the handle closing, waits until no call is in flight on it, then hands its stores to the
// process-wide set of store shutdown tasks (flushing durably when `sync`), without waiting for it.
asio::awaitable<void> close_storage_handle(StorageHandleRef handle, bool sync);

// Closes every handle still open (each after its calls in flight have ended) and waits until every
// store shutdown task, also those of handles closed earlier, has ended.
asio::awaitable<void> close_all_storage_handles();

}  // namespace vesk::api
