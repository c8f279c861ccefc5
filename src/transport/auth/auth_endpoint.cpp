#include "transport/auth/auth_endpoint.h"

#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <string>

#include <fmt/core.h>

#include "base/runtime/blocking.h"
#include "base/runtime/oneshot.h"
#include "credential/url.h"
#include "error_set/convert.h"
#include "transport/connection/tls_libraries.h"
#include "transport/grpc/callback_queue.h"

namespace vesk::transport::auth {
namespace {

using storage::TransportError;
using Channel = std::shared_ptr<::grpc::Channel>;

// "host:port" of the endpoint, or why the endpoint URL is not usable.
std::expected<std::string, std::string> endpoint_target(std::string_view auth_url) {
  auto url = credential::parse_url(auth_endpoint_url(auth_url));
  if (!url) return std::unexpected(std::string(url.error().reason()));
  if (url->host.empty()) return std::unexpected(std::string("empty host"));
  std::string port = credential::explicit_port(*url);
  return url->host + ":" + (port.empty() ? "443" : port);
}

// Blocks until the channel is ready, or has failed its first connection.
bool wait_until_connected(::grpc::Channel& channel) {
  for (;;) {
    const grpc_connectivity_state state = channel.GetState(true);
    if (state == GRPC_CHANNEL_READY) return true;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    channel.WaitForStateChange(state, gpr_inf_future(GPR_CLOCK_MONOTONIC));
  }
}

}  // namespace

asio::awaitable<TransportResult<Channel>> connect_auth_endpoint(std::string_view auth_url,
                                                                const AuthEndpointTrust& trust) {
  auto target = endpoint_target(auth_url);
  if (!target) {
    co_return std::unexpected(
        error_set::internal_from_owned_text<TransportError>(fmt::format("invalid auth endpoint: {}", target.error())));
  }
  ::grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = trust.root_certificates;
  ::grpc::ChannelArguments args;
  // A connection of its own, closed with the channel, never one shared with another channel.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // The channel is made and waited for on the blocking pool (the first channel sets gRPC up, which
  // reads files), and the job owns its reference: a caller that gives up leaves it to finish and
  // release the channel.
  auto [sender, receiver] = base::oneshot_channel<Channel>();
  base::spawn_blocking([target = *target, tls = std::move(tls), args = std::move(args),
                        sender = std::make_shared<base::OneshotSender<Channel>>(std::move(sender))] {
    grpc::keep_callback_queue_alive();
    static_cast<void>(prepare_tls_libraries());
    Channel channel = ::grpc::CreateCustomChannel(target, ::grpc::SslCredentials(tls), args);
    sender->send(wait_until_connected(*channel) ? channel : nullptr);
  });
  std::optional<Channel> connected = co_await receiver.receive();
  if (!connected || *connected == nullptr) {
    co_return std::unexpected(error_set::internal_from_owned_text<TransportError>(
        std::string("failed to connect to auth endpoint: transport error")));
  }
  co_return std::move(*connected);
}

}  // namespace vesk::transport::auth
