// The process-wide set of store shutdown tasks. Closing a storage handle leaves the shutting down
// and flushing of its two stores to a task in this set and does not wait for it; the library's
// shutdown joins the set, so every closed store is flushed before the runtime stops. Guarded by one
// lock; every function is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "api/context/execution_context.h"
#include "storage/immutable_store.h"
#include "storage/mutable_store.h"

namespace vesk::api {

// Shuts the content store down, then flushes it and the key-value store (durably when
// `flush_option` is not 0). A failing step is dropped without a report; the stores are released last.
asio::awaitable<void> store_shutdown_task(std::shared_ptr<storage::ImmutableStore> immutable_store,
                                          std::shared_ptr<storage::MutableStore> mutable_store,
                                          uint8_t flush_option);

// Drops the tasks of the set that have ended, then spawns a `store_shutdown_task` for the two
// stores into it, inside `context` (the caller's context when `context` is null).
void register_store_shutdown(std::shared_ptr<storage::ImmutableStore> immutable_store,
                             std::shared_ptr<storage::MutableStore> mutable_store, uint8_t flush_option,
                             std::shared_ptr<ExecutionContext> context);

// True while the set holds a task, ended or not.
bool store_shutdowns_pending();

// Completes once every task of the set has ended, those registered while it waits included.
asio::awaitable<void> join_storage_shutdown_set();

}  // namespace vesk::api
