// The bodies of the file staging, unstaging and dirty-marking operations, as the operation table names them. Each runs inside
// its call's execution context, holding the repository's write token, and yields the call's final
// result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> file_stage(OperationCall& call, const VeskFileStageArgs& args);
asio::awaitable<CallOutcome> file_stage_merge(OperationCall& call, const VeskFileStageMergeArgs& args);
asio::awaitable<CallOutcome> file_stage_move(OperationCall& call, const VeskFileStageMoveArgs& args);
asio::awaitable<CallOutcome> file_unstage(OperationCall& call, const VeskFileUnstageArgs& args);
asio::awaitable<CallOutcome> file_dirty(OperationCall& call, const VeskFileDirtyArgs& args);
asio::awaitable<CallOutcome> file_dirty_move(OperationCall& call, const VeskFileDirtyMoveArgs& args);
asio::awaitable<CallOutcome> file_dirty_copy(OperationCall& call, const VeskFileDirtyCopyArgs& args);

}  // namespace vesk::api
