// Asking the server which of a push's fragments it lacks: the addresses go out in batches (as the
// server's configuration bounds them, 1000 by default), one query task per batch and at most 1001 at
// once; a batch the server asks to slow down is asked again in a later pass after a back-off. Runs
// inside the pushing task; the query tasks share the call's storage session.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "storage/storage_client.h"

namespace vesk::revision {

template <class T>
using PushResult = Result<T, error_set::PushError>;

inline constexpr uint64_t kDefaultQueryBatch = 1000;

// One query task's batch (sorted, without repetitions) with the server's answer.
struct QueriedBatch {
  std::vector<base::AddressWithId> batch;
  storage::TransportResult<std::vector<uint8_t>> answer;
};

// The addresses the server lacks, sorted and without repetitions. An empty list asks nothing.
// Fails with the first query's failure ("querying server for existing fragments", kind kept), or
// with "Failed to query server for existing fragments" after ten back-offs without an answer.
asio::awaitable<PushResult<std::vector<base::AddressWithId>>> query_missing_fragments(
    std::optional<uint64_t> batch_limit, std::vector<base::AddressWithId> addresses, storage::RemoteSource source);

// Turns one finished query task into the fragments to upload: answered bytes that are not zero select
// their batch entry (bytes beyond the batch are ignored); a slow-down puts the whole batch back into
// `requeue`; any other failure, or a task that could not be joined ("query task panicked"), is an
// error and selects nothing.
PushResult<void> select_fragments_to_upload(std::expected<QueriedBatch, base::JoinError> finished,
                                            std::vector<base::AddressWithId>& missing,
                                            std::vector<base::AddressWithId>& requeue);

}  // namespace vesk::revision
