// The bodies of the layer operations, as the operation table names them. Each runs inside its call's
// execution context and yields the call's final result; adding and removing a layer need the write token.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> layer_add(OperationCall& call, const VeskLayerAddArgs& args);
asio::awaitable<CallOutcome> layer_list(OperationCall& call, const VeskLayerListArgs& args);
asio::awaitable<CallOutcome> layer_remove(OperationCall& call, const VeskLayerRemoveArgs& args);

}  // namespace vesk::api
