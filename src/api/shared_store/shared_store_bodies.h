// The bodies of the shared-store operations, as the operation table names them: create a shared
// store for a remote, report the default shared stores of the user's global configuration, and
// switch their automatic use by new repositories. Each runs inside its call's execution context and
// yields the call's final result; none of them opens a repository or uses the call's repository path.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> shared_store_create(OperationCall& call, const VeskSharedStoreCreateArgs& args);
asio::awaitable<CallOutcome> shared_store_info(OperationCall& call, const VeskSharedStoreInfoArgs& args);
asio::awaitable<CallOutcome> shared_store_set_use_automatically(OperationCall& call,
                                                                const VeskSharedStoreSetUseAutomaticallyArgs& args);

}  // namespace vesk::api
