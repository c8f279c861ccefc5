// The bodies of the authentication operations, as the operation table names them. Each runs inside
// its call's execution context and yields the call's final result. None of them opens a repository;
// the call's repository path only supplies a remote URL from its configuration when the caller
// gives none.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> auth_clear(OperationCall& call, const VeskAuthClearArgs& args);
asio::awaitable<CallOutcome> auth_list(OperationCall& call, const VeskAuthListArgs& args);
asio::awaitable<CallOutcome> auth_logout(OperationCall& call, const VeskAuthLogoutArgs& args);
asio::awaitable<CallOutcome> auth_local_user_info(OperationCall& call, const VeskAuthLocalUserInfoArgs& args);
asio::awaitable<CallOutcome> auth_user_info(OperationCall& call, const VeskAuthUserInfoArgs& args);
// The stored-token lookup behind both user-information operations: `endpoint` empty means the
// endpoint of the call's repository, `user_ids` empty the first user stored for the endpoint.
asio::awaitable<CallOutcome> local_user_info(OperationCall& call, std::string endpoint,
                                             std::vector<std::string> user_ids, bool detailed);

asio::awaitable<CallOutcome> auth_login_interactive(OperationCall& call, const VeskAuthLoginInteractiveArgs& args);
asio::awaitable<CallOutcome> auth_login_with_token(OperationCall& call, const VeskAuthLoginWithTokenArgs& args);

}  // namespace vesk::api
