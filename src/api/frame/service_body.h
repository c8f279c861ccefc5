// The body of the service family's start and stop. On this platform they have no local work: the
// frame answers them itself (the service path in service mode, code 1 and no event otherwise), so
// this body is only reached if that shape is ever changed, and then it ends with success.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"

namespace vesk::api {

template <class Record>
asio::awaitable<CallOutcome> service_without_local_work(OperationCall&, const Record&) {
  co_return CallOutcome::success();
}

}  // namespace vesk::api
