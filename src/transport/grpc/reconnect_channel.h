// Rebuilding a channel whose server has gone away. One reconnection runs at a time per channel; a
// caller that saw an older generation than the current one gets the fresh channel at once. Up to 11
// connection attempts paced by the reconnect back-off; when all fail the channel gives up for good
// (generation 0), marks its connection failed, and every later call fails at once with
// `Disconnected`. Safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "storage/fragment/storage_error.h"
#include "transport/grpc/call_status.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {

// `backoff` is where the pacing of this reconnection starts (the reconnect preset by default).
asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> reconnect_channel(
    GrpcChannel& channel, uint32_t seen_generation, RetryBackoff backoff = kReconnectBackoff);

}  // namespace vesk::transport::grpc
