// What a unary call does with the status it failed with: after an overload (RESOURCE_EXHAUSTED) it
// waits one back-off step and is sent again, up to the attempts of its back-off; any other status,
// or an overload once the attempts are used up, becomes a transport error. Also the back-off presets
// of the gRPC clients. Safe from any task; a back-off belongs to one call.
#pragma once

#include <variant>

#include <asio/awaitable.hpp>

#include "error_set/grpc_status.h"
#include "storage/fragment/storage_error.h"
#include "transport/quic/reconnect.h"

namespace vesk::transport::grpc {

using quic::backoff_wait;
using quic::RetryBackoff;

// One call retried after overload statuses: 50 ms doubling up to 10 s, 60 waits.
inline constexpr RetryBackoff kCallRetryBackoff{50, 10000, 0, 60, 0.1f};
// One reconnection of a channel: 1 s doubling up to 30 s, 10 waits.
inline constexpr RetryBackoff kReconnectBackoff = quic::kQuicReconnectBackoff;
// A notification subscription: 100 ms doubling up to 1 s, 10 waits.
inline constexpr RetryBackoff kSubscriptionBackoff{100, 1000, 0, 10, 0.1f};

// The caller sends the call again.
struct RetryCall {};

using CallStatusOutcome = std::variant<RetryCall, error_set::Traced<storage::TransportError>>;

asio::awaitable<CallStatusOutcome> handle_call_status(RetryBackoff& backoff, error_set::GrpcStatus status);

}  // namespace vesk::transport::grpc
