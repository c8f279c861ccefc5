// Opening a QUIC storage connection: resolve the remote URL's host, build the TLS 1.3 client
// configuration and the transport parameters from the bandwidth-delay estimate, and try the resolved
// addresses in order until one completes its handshake. Keeps nothing between calls; thread-safe.
#pragma once

#include "storage/fragment/storage_error.h"
#include "transport/quic/engine/quic_engine.h"
#include "transport/quic/quic_connect_options.h"

namespace vesk::transport::quic {

// The transport parameters for the options: window W = bandwidth / 1000 x round-trip time, the stream
// window 3/8 of it. Fails (after a warning) when a window does not fit a QUIC variable-length integer.
storage::TransportResult<engine::EngineSettings> quic_engine_settings(const QuicTransportSettings& transport);

asio::awaitable<storage::TransportResult<SharedQuicConnection>> quic_connect(const QuicConnectOptions& options);

}  // namespace vesk::transport::quic
