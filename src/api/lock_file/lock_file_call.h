// What the lock operation bodies share: the call's force and dry-run switches, running an operation
// on the call's repository opened for reading, the result of an outcome, the records sorted by path,
// and the refusal that travels as `Internal` under a message of its own. Safe from any task of a call.
#pragma once

#include <algorithm>
#include <source_location>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "api/frame/repository_call.h"
#include "error_set/convert.h"
#include "error_set/traced.h"
#include "revision/lock/lock_client.h"
#include "revision/lock/lock_paths.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

// The call's force flag (the common record's filter switch) and dry-run flag.
revision::LockCallFlags call_lock_flags(const OperationCall& call);

// Opens the call's repository for reading, runs `operation` on it and releases it.
asio::awaitable<CallOutcome> run_lock_operation(OperationCall& call, RepositoryOperation operation);

// `error` as the `Internal` of `S`, its source, whose newest frame carries `message`.
template <class S, class E>
error_set::Traced<S> internal_with_message(error_set::Traced<E>&& error, std::string_view message,
                                           std::source_location loc = std::source_location::current()) {
  auto boxed = error_set::into_boxed(std::move(error));
  boxed.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)));
  return error_set::wrap_as_internal<S>(std::move(boxed));
}

// Stable, by the bytes of the path (a prefix first).
inline void sort_by_path(std::vector<revision::LockRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const revision::LockRecord& a, const revision::LockRecord& b) { return a.path < b.path; });
}

}  // namespace vesk::api
