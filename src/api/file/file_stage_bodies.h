// The bodies of the file staging operations, as the operation table names them. Each runs inside
// its call's execution context, holding the repository's write token, and yields the call's final
// result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> file_stage(OperationCall& call, const VeskFileStageArgs& args);

}  // namespace vesk::api
