// The bodies of the repository and branch metadata operations, as the operation table names them.
// Each opens the call's repository (for writing, except the repository get), runs inside its call's
// execution context and yields the call's final result; the entries read or set reach the caller as
// metadata entry events.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_metadata_get(OperationCall& call, const VeskRepositoryMetadataGetArgs& args);
asio::awaitable<CallOutcome> repository_metadata_set(OperationCall& call, const VeskRepositoryMetadataSetArgs& args);
asio::awaitable<CallOutcome> repository_metadata_clear(OperationCall& call,
                                                       const VeskRepositoryMetadataClearArgs& args);

asio::awaitable<CallOutcome> branch_metadata_get(OperationCall& call, const VeskBranchMetadataGetArgs& args);
asio::awaitable<CallOutcome> branch_metadata_set(OperationCall& call, const VeskBranchMetadataSetArgs& args);
asio::awaitable<CallOutcome> branch_metadata_clear(OperationCall& call, const VeskBranchMetadataClearArgs& args);

}  // namespace vesk::api
