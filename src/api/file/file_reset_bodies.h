// The bodies of the file write, file reset and reset-to-last-merged operations, as the operation
// table names them. Each runs inside its call's execution context and yields the call's final
// result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> file_write(OperationCall& call, const VeskFileWriteArgs& args);

}  // namespace vesk::api
