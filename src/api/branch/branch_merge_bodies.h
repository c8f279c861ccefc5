// The bodies of the merge operations that work on a merge in progress (start, merge into, resolve, resolve with a side, unresolve, restart, abort), as the operation table
// names them. Each runs inside its call's execution context, holding the repository's write token,
// and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> branch_merge_into(OperationCall& call, const VeskBranchMergeIntoArgs& args);
asio::awaitable<CallOutcome> branch_merge_resolve(OperationCall& call, const VeskBranchMergeResolveArgs& args);
asio::awaitable<CallOutcome> branch_merge_start(OperationCall& call, const VeskBranchMergeStartArgs& args);
asio::awaitable<CallOutcome> branch_merge_restart(OperationCall& call, const VeskBranchMergeRestartArgs& args);
asio::awaitable<CallOutcome> branch_merge_abort(OperationCall& call, const VeskBranchMergeAbortArgs& args);
asio::awaitable<CallOutcome> branch_merge_resolve_mine(OperationCall& call,
                                                       const VeskBranchMergeResolveMineArgs& args);
asio::awaitable<CallOutcome> branch_merge_resolve_theirs(OperationCall& call,
                                                         const VeskBranchMergeResolveTheirsArgs& args);
asio::awaitable<CallOutcome> branch_merge_unresolve(OperationCall& call, const VeskBranchMergeUnresolveArgs& args);

}  // namespace vesk::api
