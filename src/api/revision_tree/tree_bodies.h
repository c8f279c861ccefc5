// The bodies of the revision-tree operations, as the operation table names them. Each runs inside
// its call's execution context and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> revision_tree_load(OperationCall& call, const VeskRevisionTreeLoadArgs& args);
asio::awaitable<CallOutcome> revision_tree_close(OperationCall& call, const VeskRevisionTreeCloseArgs& args);
asio::awaitable<CallOutcome> revision_tree_info(OperationCall& call, const VeskRevisionTreeInfoArgs& args);
asio::awaitable<CallOutcome> revision_tree_node_info(OperationCall& call, const VeskRevisionTreeNodeInfoArgs& args);
asio::awaitable<CallOutcome> revision_tree_node_path(OperationCall& call, const VeskRevisionTreeNodePathArgs& args);
asio::awaitable<CallOutcome> revision_tree_resolve_path(OperationCall& call,
                                                        const VeskRevisionTreeResolvePathArgs& args);
asio::awaitable<CallOutcome> revision_tree_list_children(OperationCall& call,
                                                         const VeskRevisionTreeListChildrenArgs& args);

}  // namespace vesk::api
