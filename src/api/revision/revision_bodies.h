// The bodies of the revision query operations, as the operation table names them: the history of
// a revision, finding a revision by metadata or number, one revision's information and the
// differences between two revisions. Each opens the call's repository for reading, runs inside its
// call's execution context and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> revision_history(OperationCall& call, const VeskRevisionHistoryArgs& args);
asio::awaitable<CallOutcome> revision_find(OperationCall& call, const VeskRevisionFindArgs& args);
asio::awaitable<CallOutcome> revision_info(OperationCall& call, const VeskRevisionInfoArgs& args);
asio::awaitable<CallOutcome> revision_diff(OperationCall& call, const VeskRevisionDiffArgs& args);

}  // namespace vesk::api
