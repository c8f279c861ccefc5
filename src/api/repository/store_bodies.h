// The bodies of the repository operations that look after a repository's stores and its working
// copies: the content-address query, the state dump, the maintenance pass, and the listing, pruning
// and re-registration of instances. Each runs inside its call's execution context, opens the call's
// repository through the shared repository step and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_store_immutable_query(OperationCall& call,
                                                              const VeskRepositoryStoreImmutableQueryArgs& args);
asio::awaitable<CallOutcome> repository_dump(OperationCall& call, const VeskRepositoryDumpArgs& args);
asio::awaitable<CallOutcome> repository_gc(OperationCall& call, const VeskRepositoryGcArgs& args);

asio::awaitable<CallOutcome> repository_instance_list(OperationCall& call, const VeskRepositoryInstanceListArgs& args);
asio::awaitable<CallOutcome> repository_instance_prune(OperationCall& call,
                                                       const VeskRepositoryInstancePruneArgs& args);
asio::awaitable<CallOutcome> repository_update_path(OperationCall& call, const VeskRepositoryUpdatePathArgs& args);

}  // namespace vesk::api
