// The connection of one authentication-service call: a channel of its own to the https endpoint of
// an authentication URL, over TLS with no other option (no time-out, keep-alive or user agent of
// its own), connected before it is handed out. Releasing the channel closes the connection. Safe
// from any task.
#pragma once

#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "transport/auth/yvo_auth_provider.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vesk::transport::auth {

// `Internal` "invalid auth endpoint: …" when the endpoint URL is not usable, `Internal` "failed to
// connect to auth endpoint: …" when no connection could be made (an untrusted certificate included).
asio::awaitable<TransportResult<std::shared_ptr<::grpc::Channel>>> connect_auth_endpoint(
    std::string_view auth_url, const AuthEndpointTrust& trust);

}  // namespace vesk::transport::auth
