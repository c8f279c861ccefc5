// Where and how a QUIC storage connection is opened: the target URL, the TLS files, the ALPN protocol
// and the bandwidth-delay estimate the transport parameters are built from; and the connector type
// through which the storage client opens (and reopens) its connection. Plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "storage/fragment/storage_error.h"
#include "transport/quic/quic_connection.h"

namespace vesk::transport::quic {

inline constexpr uint16_t kDefaultStoragePort = 41337;
inline constexpr std::string_view kStorageAlpn = "vesk-storage/0.4";

struct QuicTarget {
  std::string url;
  std::optional<std::string> server_name;
  uint16_t default_port = kDefaultStoragePort;
};

// The part of the options that a reconnection keeps.
struct QuicTransportSettings {
  std::optional<uint64_t> initial_window;
  uint64_t bandwidth = uint64_t{1} << 27;  // bytes per second
  uint64_t round_trip_ms = 100;
  bool new_reno = false;
};

struct QuicClientIdentity {
  std::string certificate_path;
  std::string private_key_path;
};

struct QuicConnectOptions {
  QuicTransportSettings transport;
  std::optional<std::string> ca_file;
  std::optional<QuicClientIdentity> client_identity;
  QuicTarget target;
  std::string alpn = std::string(kStorageAlpn);
};

// Opens a QUIC connection for the options; `quic_connect` is the one the library uses.
using QuicConnector =
    std::function<asio::awaitable<storage::TransportResult<SharedQuicConnection>>(const QuicConnectOptions&)>;

}  // namespace vesk::transport::quic
