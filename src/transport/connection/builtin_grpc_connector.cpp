#include <fmt/core.h>

#include <utility>

#include "error_set/convert.h"
#include "transport/connection/connection.h"
#include "transport/connection/service_connector.h"
#include "transport/grpc/environment_client.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport {
namespace {

template <class T>
TransportResult<T> not_available(std::string_view operation) {
  return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotSupported{std::string(operation)}));
}

// The gRPC flavour as far as the clients of this folder reach: the environment service. The other
// services answer `NotSupported` until their clients are wired in here.
class GrpcServiceConnector final : public ServiceConnector {
 public:
  asio::awaitable<TransportResult<SharedStorageServiceClient>> connect_storage(WeakConnection, std::string,
                                                                               std::string, std::string,
                                                                               base::Id16, size_t) override {
    co_return not_available<SharedStorageServiceClient>("gRPC storage client");
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection, std::string, std::string, std::string, base::Id16) override {
    co_return not_available<std::shared_ptr<grpc::RevisionClient>>("gRPC revision client");
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection, std::string, std::string, std::string) override {
    co_return not_available<std::shared_ptr<grpc::RepositoryClient>>("gRPC repository client");
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(WeakConnection, std::string,
                                                                                     std::string, std::string,
                                                                                     base::Id16) override {
    co_return not_available<std::shared_ptr<grpc::AdminClient>>("gRPC administration client");
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(WeakConnection, std::string,
                                                                                   std::string, std::string,
                                                                                   base::Id16) override {
    co_return not_available<std::shared_ptr<grpc::LockClient>>("gRPC lock client");
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) override {
    auto opening = grpc::get_grpc_channel(std::move(url), std::weak_ptr<grpc::ChannelOwner>(connection), true);
    VESK_CO_TRY(holder, co_await std::move(opening));
    auto connecting = grpc::connect_environment_client(std::move(holder));
    co_return co_await std::move(connecting);
  }
};

}  // namespace

SharedServiceConnector builtin_grpc_connector() {
  static const SharedServiceConnector connector = std::make_shared<GrpcServiceConnector>();
  return connector;
}

}  // namespace vesk::transport
