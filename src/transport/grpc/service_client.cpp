/*
 * Holds the channel and tokens that calls are sent with, and replaces both after a reconnect. A
 * call takes a snapshot with `begin_pass`, has its metadata filled by `decorate`, and on
 * disconnection hands the snapshot's generation to `reconnect_service_client`.
 */
#include "transport/grpc/service_client.h"

#include <grpcpp/support/status.h>

#include "transport/grpc/reconnect_channel.h"
#include "transport/grpc/unary_call.h"

namespace vesk::transport::grpc {

ServiceClient::ServiceClient(SharedGrpcChannel holder, ClientDecoration decoration,
                             std::optional<AuthorizationInputs> authorization)
    : holder_(std::move(holder)), decoration_(decoration), authorization_(std::move(authorization)) {}

// Channel and tokens are read under one lock, so a pass never mixes those of two reconnects. The
// lock is released on return and not held while the call runs.
asio::awaitable<CallPass> ServiceClient::begin_pass() {
  const uint32_t generation = holder_->generation.load();
  auto guard = co_await lock_.read();
  co_return CallPass{generation, channel_, tokens_};
}

::grpc::Status ServiceClient::decorate(OutgoingMetadata& metadata, const CallPass& pass) const {
  // Without tokens the call goes out with no repository id either, and this still counts as
  // success.
  if (decoration_ == ClientDecoration::None || !pass.tokens) return ::grpc::Status::OK;
  if (decoration_ == ClientDecoration::UserToken) return set_bearer_metadata(metadata, pass.tokens->user_token());
  auto status = set_bearer_metadata(metadata, pass.tokens->repository_token());
  if (!status.ok()) return status;
  if (authorization_) set_repository_id_metadata(metadata, authorization_->repository_id);
  return ::grpc::Status::OK;
}

asio::awaitable<SharedServiceClient> connect_service_client(SharedGrpcChannel holder, ClientDecoration decoration,
                                                            std::optional<AuthorizationInputs> authorization) {
  auto client = std::make_shared<ServiceClient>(holder, decoration, authorization);
  // Set without the lock because no one else holds the client yet.
  client->channel_ = holder->current_channel();
  if (authorization) client->tokens_ = co_await authorize_channel(*holder, *authorization);
  co_return client;
}

asio::awaitable<storage::TransportResult<void>> reconnect_service_client(ServiceClient& client,
                                                                         uint32_t seen_generation) {
  // A failed reconnect returns here and leaves the old channel and tokens in place.
  VESK_CO_TRY(channel, co_await reconnect_channel(*client.holder_, seen_generation));
  SharedAuthTokenHolder tokens;
  if (client.authorization_) tokens = co_await authorize_channel(*client.holder_, *client.authorization_);
  // Taken only after authorization, so new passes need not wait for it.
  auto guard = co_await client.lock_.write();
  client.tokens_ = std::move(tokens);
  client.channel_ = std::move(channel);
  co_return storage::TransportResult<void>{};
}

namespace detail {

// Carries over code and message only, not the status's binary error details.
error_set::GrpcStatus to_grpc_status(const ::grpc::Status& status) {
  return error_set::GrpcStatus{static_cast<int32_t>(status.error_code()), status.error_message()};
}

}  // namespace detail

}  // namespace vesk::transport::grpc
