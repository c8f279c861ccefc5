/*
 * Makes the gRPC clients of a connection: a method obtains a channel holder for the URL and hands
 * it, usually with authorization inputs, to the client's connect function. Revision, repository,
 * admin and lock clients take the common path through connect_authorized; storage chooses its own
 * channel sharing, and the environment client has no authorization. The connection is passed along
 * only as a weak reference. One connector without state of its own serves the whole process.
 */
#include <utility>

#include "transport/auth/exchange.h"
#include "transport/connection/connection.h"
#include "transport/connection/service_connector.h"
#include "transport/grpc/admin_client.h"
#include "transport/grpc/environment_client.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/grpc_storage_client.h"
#include "transport/grpc/lock_client.h"
#include "transport/grpc/repository_client.h"
#include "transport/grpc/revision_client.h"

namespace vesk::transport {
namespace {

// The channel holder of `url`, shared by every client of that endpoint when `shared`.
asio::awaitable<TransportResult<grpc::SharedGrpcChannel>> open_channel(const WeakConnection& connection,
                                                                      std::string url, bool shared) {
  // The channel code receives the connection as a weak ChannelOwner, so this reference does not
  // keep the connection alive. The parameter is itself a reference, and since an asio awaitable
  // runs nothing until it is awaited, callers must keep their copy until this coroutine ends.
  auto opening = grpc::get_grpc_channel(std::move(url), std::weak_ptr<grpc::ChannelOwner>(connection), shared);
  co_return co_await std::move(opening);
}

// Callers that authorize without naming a repository, connect_storage and connect_repository, pass
// a default Id16; the others pass the repository's id.
grpc::AuthorizationInputs authorization_of(std::string auth_url, std::string identity, base::Id16 repository_id) {
  return grpc::AuthorizationInputs{auth::exchange_identity_authorizer(), std::move(auth_url), std::move(identity),
                                   repository_id.bytes};
}

// The signature that the connect functions of the four authorized clients have to match. It yields
// a bare client and not a TransportResult, so in connect_authorized only opening the channel can
// return an error.
template <class Client>
using ClientConnect = asio::awaitable<std::shared_ptr<Client>> (*)(grpc::SharedGrpcChannel, grpc::AuthorizationInputs);

// An authorized client made by `connect` on the endpoint's shared channel.
template <class Client>
asio::awaitable<TransportResult<std::shared_ptr<Client>>> connect_authorized(ClientConnect<Client> connect,
                                                                            WeakConnection connection,
                                                                            std::string url,
                                                                            grpc::AuthorizationInputs authorization) {
  auto opening = open_channel(connection, std::move(url), true);
  // If the channel cannot be opened, the coroutine returns that error here and `connect` is never
  // called.
  VESK_CO_TRY(holder, co_await std::move(opening));
  auto connecting = connect(std::move(holder), std::move(authorization));
  co_return co_await std::move(connecting);
}

// Every service over gRPC: each client on the endpoint's shared channel, authorized for its
// repository (the repository service with the user token alone); the storage clients after the
// first get channels of their own, so that a connection's storage traffic spreads over several
// transport connections.
class GrpcServiceConnector final : public ServiceConnector {
 public:
  asio::awaitable<TransportResult<SharedStorageClient>> connect_storage(WeakConnection connection, std::string url,
                                                                        std::string auth_url, std::string identity,
                                                                        base::Id16, size_t storage_index) override {
    // Index 0 takes the shared channel and any other index a channel of its own: with indexes 0, 1
    // and 2, one client shares and two do not.
    auto opening = open_channel(connection, std::move(url), storage_index == 0);
    VESK_CO_TRY(holder, co_await std::move(opening));
    // Sessions name their repository when they start; the channel's authorization needs none.
    auto connecting = grpc::connect_grpc_storage_client(
        std::move(holder), authorization_of(std::move(auth_url), std::move(identity), base::Id16{}));
    // Converts the gRPC client to the general storage handle that the interface returns.
    co_return SharedStorageClient(co_await std::move(connecting));
  }

  // The repository id goes into the authorization, so the client belongs to one repository; this
  // is why a connection keeps these clients in a map by repository id.
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) override {
    auto connecting = connect_authorized<grpc::RevisionClient>(
        &grpc::connect_revision_client, std::move(connection), std::move(url),
        authorization_of(std::move(auth_url), std::move(identity), repository_id));
    co_return co_await std::move(connecting);
  }

  // Takes no repository id, so the client is not tied to one and a connection needs only a single
  // slot for it.
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity) override {
    auto connecting = connect_authorized<grpc::RepositoryClient>(
        &grpc::connect_repository_client, std::move(connection), std::move(url),
        authorization_of(std::move(auth_url), std::move(identity), base::Id16{}));
    co_return co_await std::move(connecting);
  }

  // Tied to one repository like the revision client, but a connection requests it without waiting
  // for a readiness group first.
  asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(WeakConnection connection,
                                                                                     std::string url,
                                                                                     std::string auth_url,
                                                                                     std::string identity,
                                                                                     base::Id16 repository_id) override {
    auto connecting = connect_authorized<grpc::AdminClient>(
        &grpc::connect_admin_client, std::move(connection), std::move(url),
        authorization_of(std::move(auth_url), std::move(identity), repository_id));
    co_return co_await std::move(connecting);
  }

  // Lock calls use the endpoint's shared channel, where HTTP/2 lets them run alongside the calls
  // of other clients.
  asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(WeakConnection connection,
                                                                                   std::string url,
                                                                                   std::string auth_url,
                                                                                   std::string identity,
                                                                                   base::Id16 repository_id) override {
    auto connecting = connect_authorized<grpc::LockClient>(
        &grpc::connect_lock_client, std::move(connection), std::move(url),
        authorization_of(std::move(auth_url), std::move(identity), repository_id));
    co_return co_await std::move(connecting);
  }

  asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) override {
    // Opens the channel directly because connect_authorized demands authorization inputs, and this
    // method is given neither an authentication URL nor an identity.
    auto opening = open_channel(connection, std::move(url), true);
    VESK_CO_TRY(holder, co_await std::move(opening));
    auto connecting = grpc::connect_environment_client(std::move(holder));
    co_return co_await std::move(connecting);
  }
};

}  // namespace

// Hands out a copy of one process-wide handle. Initialization of a function's static is
// thread-safe, so concurrent first calls still create a single connector, and the static handle
// keeps it alive whatever callers do with their copies.
SharedServiceConnector builtin_grpc_connector() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* connector = new SharedServiceConnector(std::make_shared<GrpcServiceConnector>());
  return *connector;
}

}  // namespace vesk::transport
