// The bodies of the revert operations, as the operation table names them: the revert of one
// revision, and the operations on the revert it leaves pending (abort, resolve, unresolve, restart).
// Each runs inside its call's execution context, holding the repository's write token, and yields
// the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> revision_revert(OperationCall& call, const VeskRevisionRevertArgs& args);
asio::awaitable<CallOutcome> revision_revert_abort(OperationCall& call, const VeskRevisionRevertAbortArgs& args);
asio::awaitable<CallOutcome> revision_revert_resolve(OperationCall& call, const VeskRevisionRevertResolveArgs& args);
asio::awaitable<CallOutcome> revision_revert_unresolve(OperationCall& call,
                                                       const VeskRevisionRevertUnresolveArgs& args);
asio::awaitable<CallOutcome> revision_revert_resolve_mine(OperationCall& call,
                                                         const VeskRevisionRevertResolveMineArgs& args);
asio::awaitable<CallOutcome> revision_revert_resolve_theirs(OperationCall& call,
                                                           const VeskRevisionRevertResolveTheirsArgs& args);
asio::awaitable<CallOutcome> revision_revert_restart(OperationCall& call, const VeskRevisionRevertRestartArgs& args);

}  // namespace vesk::api
