// The two background tasks started on a repository when a call is done with it: one flushes its
// stores, the other keeps them open for a while so that the next call finds them in the caches. Both
// run detached, in a task context of their own (not the finished call's); their only tie to the call
// is the store handles and lock they hold. A call that wrote awaits its flush instead, so that what it
// acknowledges is in the operating system's hands. Safe from any task.
#pragma once

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The end of a call's use of its repository. With write access: flushes the content store, then the
// key-value store (content before the records and anchors that name it), with `sync` durably, and
// returns once both are written; the content store's maintenance is then shut down in the
// background. Without write access: `spawn_store_flush`, which returns at once.
asio::awaitable<Result<void, error_set::CallError>> finish_call_stores(RepositoryRef repository, bool sync);

// Shuts the content store's maintenance down and flushes it, then flushes the key-value store when
// the context has write access; `sync` makes both durable. Errors are dropped. The repository lock is
// held until the flush is over.
void spawn_store_flush(const RepositoryContext& context, bool sync);

// Holds both store handles for `duration`, then drops them.
void keep_stores_alive(const RepositoryContext& context, std::chrono::steady_clock::duration duration);

// How long the keep-alive task holds the stores for a caller's linger time: 10 seconds for 0; a time
// beyond what the runtime's clock can reach is capped there.
std::chrono::seconds keep_alive_duration(uint64_t seconds);

}  // namespace vesk::revision
