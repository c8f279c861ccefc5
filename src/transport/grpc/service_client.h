// What every authorized gRPC service client (repository, revision, lock, administration, and the
// unauthorized environment client) stands on: its channel, the token cell of its repository on that
// channel, and the decoration its requests get. A call takes a snapshot for each pass (generation,
// transport channel, tokens); `reconnect_service_client` rebuilds the client on a fresh channel after
// a pass ended `Disconnected`. Safe from any task: passes read-lock the client, a reconnect
// write-locks it while it swaps the channel in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/request_metadata.h"

namespace vesk::transport::grpc {

// Which headers a client's requests carry.
enum class ClientDecoration {
  // None: the environment service.
  None,
  // "authorization" with the user token: the repository service.
  UserToken,
  // "authorization" with the repository token and both repository id keys: revision, lock and
  // administration services and the notification stream.
  RepositoryToken,
};

// One pass of a call: the generation it started on, the channel and the token cell it uses.
struct CallPass {
  uint32_t generation = 0;
  std::shared_ptr<::grpc::Channel> channel;
  SharedAuthTokenHolder tokens;
};

class ServiceClient {
 public:
  // Without `authorization` the client sends no token (the environment client).
  ServiceClient(SharedGrpcChannel holder, ClientDecoration decoration, std::optional<AuthorizationInputs> authorization);

  const SharedGrpcChannel& holder() const { return holder_; }
  asio::awaitable<CallPass> begin_pass();
  // Writes the client's decoration into a request; a token that is not header text refuses it.
  ::grpc::Status decorate(OutgoingMetadata& metadata, const CallPass& pass) const;

 private:
  friend asio::awaitable<storage::TransportResult<void>> reconnect_service_client(ServiceClient&, uint32_t);
  friend asio::awaitable<std::shared_ptr<ServiceClient>> connect_service_client(
      SharedGrpcChannel, ClientDecoration, std::optional<AuthorizationInputs>);

  const SharedGrpcChannel holder_;
  const ClientDecoration decoration_;
  const std::optional<AuthorizationInputs> authorization_;
  base::AsyncRwLock lock_;
  std::shared_ptr<::grpc::Channel> channel_;
  SharedAuthTokenHolder tokens_;
};

using SharedServiceClient = std::shared_ptr<ServiceClient>;

// A client over `holder`: its current channel, and the token cell `authorize_channel` gives when
// the client is authorized.
asio::awaitable<SharedServiceClient> connect_service_client(SharedGrpcChannel holder, ClientDecoration decoration,
                                                            std::optional<AuthorizationInputs> authorization);

// Rebuilds the client on the channel `reconnect_channel` gives for `seen_generation`, with the token
// cell of its repository on the holder (normally the cached one); fails as the reconnection did.
asio::awaitable<storage::TransportResult<void>> reconnect_service_client(ServiceClient& client,
                                                                         uint32_t seen_generation);

}  // namespace vesk::transport::grpc
