// The bodies of the repository operations that report on a repository or on the process's hold on
// repositories: status and state verification (each in a reading and a writing form, chosen from
// the arguments), the repository list of a server, what a repository is, one configuration value, waiting for background
// work, and dropping the cached stores of a repository. Each runs inside its call's execution
// context and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_status(OperationCall& call, const VeskRepositoryStatusArgs& args);
asio::awaitable<CallOutcome> repository_verify_state(OperationCall& call, const VeskRepositoryVerifyStateArgs& args);
asio::awaitable<CallOutcome> repository_list(OperationCall& call, const VeskRepositoryListArgs& args);
asio::awaitable<CallOutcome> repository_info(OperationCall& call, const VeskRepositoryInfoArgs& args);
asio::awaitable<CallOutcome> repository_config_get(OperationCall& call, const VeskRepositoryConfigGetArgs& args);
asio::awaitable<CallOutcome> repository_flush(OperationCall& call, const VeskRepositoryFlushArgs& args);
asio::awaitable<CallOutcome> repository_release(OperationCall& call, const VeskRepositoryReleaseArgs& args);

}  // namespace vesk::api
