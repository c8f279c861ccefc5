// The bodies of the file dependency operations, as the operation table names them. Add and remove
// open the call's repository for writing, report the split request, edit both sides of each
// dependency in the working state and report the count; list reads a state and reports the whole
// listing once it is built.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> file_dependency_add(OperationCall& call, const VeskFileDependencyAddArgs& args);
asio::awaitable<CallOutcome> file_dependency_remove(OperationCall& call, const VeskFileDependencyRemoveArgs& args);
asio::awaitable<CallOutcome> file_dependency_list(OperationCall& call, const VeskFileDependencyListArgs& args);

}  // namespace vesk::api
