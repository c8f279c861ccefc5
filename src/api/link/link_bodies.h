// The bodies of the link operations, as the operation table names them. Each runs inside its call's
// execution context and yields the call's final result; adding, updating and removing a link need the write token.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> link_add(OperationCall& call, const VeskLinkAddArgs& args);
asio::awaitable<CallOutcome> link_update(OperationCall& call, const VeskLinkUpdateArgs& args);
asio::awaitable<CallOutcome> link_list(OperationCall& call, const VeskLinkListArgs& args);
asio::awaitable<CallOutcome> link_remove(OperationCall& call, const VeskLinkRemoveArgs& args);

}  // namespace vesk::api
