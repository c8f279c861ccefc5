// The bodies of the file query operations (diff, history, information, hash, dump, obliterate), as
// the operation table names them. Each runs inside its call's execution context and yields the
// call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> file_diff(OperationCall& call, const VeskFileDiffArgs& args);
asio::awaitable<CallOutcome> file_history(OperationCall& call, const VeskFileHistoryArgs& args);
asio::awaitable<CallOutcome> file_info(OperationCall& call, const VeskFileInfoArgs& args);
asio::awaitable<CallOutcome> file_hash(OperationCall& call, const VeskFileHashArgs& args);
asio::awaitable<CallOutcome> file_dump(OperationCall& call, const VeskFileDumpArgs& args);
asio::awaitable<CallOutcome> file_obliterate(OperationCall& call, const VeskFileObliterateArgs& args);

}  // namespace vesk::api
