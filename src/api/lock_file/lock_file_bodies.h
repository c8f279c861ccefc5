// The bodies of the file-lock operations, as the operation table names them. Each reads the call's
// repository (no write token: the locks live on the server), works through the server's lock
// service and yields the call's final result; the locks found or changed reach the caller as events
// before it.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> lock_file_acquire(OperationCall& call, const VeskLockFileAcquireArgs& args);
asio::awaitable<CallOutcome> lock_file_release(OperationCall& call, const VeskLockFileReleaseArgs& args);
asio::awaitable<CallOutcome> lock_file_query(OperationCall& call, const VeskLockFileQueryArgs& args);
asio::awaitable<CallOutcome> lock_file_status(OperationCall& call, const VeskLockFileStatusArgs& args);

}  // namespace vesk::api
