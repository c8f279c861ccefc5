#include "transport/grpc/call_status.h"

namespace vesk::transport::grpc {

asio::awaitable<CallStatusOutcome> handle_call_status(RetryBackoff& backoff, error_set::GrpcStatus status) {
  if (status.code == static_cast<int32_t>(error_set::GrpcCode::ResourceExhausted)) {
    const bool waited = co_await backoff_wait(backoff);
    if (waited) co_return CallStatusOutcome{RetryCall{}};
  }
  co_return CallStatusOutcome{error_set::convert_to_transport_error(std::move(status))};
}

}  // namespace vesk::transport::grpc
