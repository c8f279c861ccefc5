// The bodies of the repository, branch, revision and file metadata operations, as the operation
// table names them. Each opens the call's repository (for writing, except the repository, revision
// and file reads), runs inside its call's execution context and yields the call's final result; the
// entries read or set reach the caller as metadata entry events.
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

asio::awaitable<CallOutcome> file_metadata_get(OperationCall& call, const VeskFileMetadataGetArgs& args);
asio::awaitable<CallOutcome> file_metadata_list(OperationCall& call, const VeskFileMetadataListArgs& args);
asio::awaitable<CallOutcome> file_metadata_set(OperationCall& call, const VeskFileMetadataSetArgs& args);
asio::awaitable<CallOutcome> file_metadata_clear(OperationCall& call, const VeskFileMetadataClearArgs& args);

asio::awaitable<CallOutcome> revision_metadata_get(OperationCall& call, const VeskRevisionMetadataGetArgs& args);
asio::awaitable<CallOutcome> revision_metadata_list(OperationCall& call, const VeskRevisionMetadataListArgs& args);
asio::awaitable<CallOutcome> revision_metadata_set(OperationCall& call, const VeskRevisionMetadataSetArgs& args);
asio::awaitable<CallOutcome> revision_metadata_clear(OperationCall& call, const VeskRevisionMetadataClearArgs& args);

}  // namespace vesk::api
