// The body of an operation whose work this library does not provide yet: the call ends through the
// normal frame with code -1 and a message naming the operation. Safe from any task.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"

namespace vesk::api {

asio::awaitable<CallOutcome> operation_not_yet_available(OperationCall& call);

template <class Record>
asio::awaitable<CallOutcome> not_yet_available(OperationCall& call, const Record&) {
  return operation_not_yet_available(call);
}

}  // namespace vesk::api
