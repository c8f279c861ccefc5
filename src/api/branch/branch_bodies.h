// The bodies of the branch operations, as the operation table names them. Each runs inside its
// call's execution context and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> branch_list(OperationCall& call, const VeskBranchListArgs& args);
asio::awaitable<CallOutcome> branch_info(OperationCall& call, const VeskBranchInfoArgs& args);
asio::awaitable<CallOutcome> branch_diff(OperationCall& call, const VeskBranchDiffArgs& args);
asio::awaitable<CallOutcome> branch_protect(OperationCall& call, const VeskBranchProtectArgs& args);
asio::awaitable<CallOutcome> branch_unprotect(OperationCall& call, const VeskBranchUnprotectArgs& args);
asio::awaitable<CallOutcome> branch_archive(OperationCall& call, const VeskBranchArchiveArgs& args);
asio::awaitable<CallOutcome> branch_create(OperationCall& call, const VeskBranchCreateArgs& args);
asio::awaitable<CallOutcome> branch_push(OperationCall& call, const VeskBranchPushArgs& args);
asio::awaitable<CallOutcome> branch_reset(OperationCall& call, const VeskBranchResetArgs& args);
asio::awaitable<CallOutcome> branch_switch(OperationCall& call, const VeskBranchSwitchArgs& args);

}  // namespace vesk::api
