// The client of a server's environment service: where each of the server's services lives and how
// the server configures its clients. A lookup is retried while the server is overloaded, reports a
// server in maintenance as such and reconnects its channel when the server cannot be reached.
// Shared by reference; any number of lookups may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "storage/fragment/storage_error.h"
#include "transport/grpc/call_status.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::environment::v1 {
class Environment;
}  // namespace vesk::environment::v1

namespace vesk::transport::grpc {

struct EnvironmentConfig {
  std::optional<uint32_t> max_query_batch;  // absent when the server sent 0
  std::optional<int32_t> compression_mode;  // as sent; its meaning belongs to its users
  friend bool operator==(const EnvironmentConfig&, const EnvironmentConfig&) = default;
};

// What a server says about itself. A URL the server left empty is absent; `has_endpoint` is false
// when the server named no endpoint at all, which is not the same as six absent URLs.
struct EnvironmentInfo {
  bool has_endpoint = false;
  std::optional<std::string> auth_url;
  std::optional<std::string> repository_url;
  std::optional<std::string> storage_url;
  std::optional<std::string> revision_url;
  std::optional<std::string> lock_url;
  std::optional<std::string> notification_url;
  std::optional<EnvironmentConfig> config;
  friend bool operator==(const EnvironmentInfo&, const EnvironmentInfo&) = default;
};

EnvironmentInfo environment_from_message(const vesk::environment::v1::Environment& environment);

class EnvironmentClient {
 public:
  virtual ~EnvironmentClient() = default;
  // The server's environment; `Maintenance` for a server in maintenance mode.
  virtual asio::awaitable<storage::TransportResult<EnvironmentInfo>> get_environment() = 0;
};

// Reconnect-and-repeat rounds one lookup makes while reconnections keep succeeding.
inline constexpr int kMaxEnvironmentRounds = 8;

// A client over `holder`'s current channel; its requests carry no token. `backoff` paces the
// repeats after an overload (each round starts from it again).
asio::awaitable<std::shared_ptr<EnvironmentClient>> connect_environment_client(SharedGrpcChannel holder,
                                                                               RetryBackoff backoff = kCallRetryBackoff);

}  // namespace vesk::transport::grpc
