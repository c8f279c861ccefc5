// The bodies of the revision operations that write a new revision of the call's repository: commit
// (the staged state becomes a revision) and amend (the current revision gets a new message). Both
// run with the repository's write token held and yield the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> revision_commit(OperationCall& call, const VeskRevisionCommitArgs& args);
asio::awaitable<CallOutcome> revision_amend(OperationCall& call, const VeskRevisionAmendArgs& args);

}  // namespace vesk::api
