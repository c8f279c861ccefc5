// The connector of the "vesk", "vesks", "zub" and "zubs" schemes: storage over the QUIC storage
// protocol, one QUIC connection per storage client; every other service through the gRPC connector
// it is given. Holds no state beyond what it is built with; connects run concurrently.
#pragma once

#include <utility>

#include "transport/connection/service_connector.h"
#include "transport/quic/quic_connect_options.h"

namespace vesk::transport {

// What the QUIC storage connect opens its connection with.
quic::QuicConnectOptions storage_connect_options(std::string url);

class QuicServiceConnector final : public ServiceConnector {
 public:
  // `quic_connector` opens the QUIC connections (`quic_connect` when empty).
  explicit QuicServiceConnector(SharedServiceConnector grpc_services, quic::QuicConnector quic_connector = {})
      : grpc_(std::move(grpc_services)), quic_connector_(std::move(quic_connector)) {}

  asio::awaitable<TransportResult<SharedStorageClient>> connect_storage(WeakConnection connection,
                                                                               std::string url, std::string auth_url,
                                                                               std::string identity,
                                                                               base::Id16 repository_id,
                                                                               size_t storage_index) override;
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) override {
    return grpc_->connect_revision(std::move(connection), std::move(url), std::move(auth_url), std::move(identity),
                                   repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity) override {
    return grpc_->connect_repository(std::move(connection), std::move(url), std::move(auth_url), std::move(identity));
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(WeakConnection connection,
                                                                                     std::string url,
                                                                                     std::string auth_url,
                                                                                     std::string identity,
                                                                                     base::Id16 repository_id) override {
    return grpc_->connect_admin(std::move(connection), std::move(url), std::move(auth_url), std::move(identity),
                                repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(WeakConnection connection,
                                                                                   std::string url,
                                                                                   std::string auth_url,
                                                                                   std::string identity,
                                                                                   base::Id16 repository_id) override {
    return grpc_->connect_lock(std::move(connection), std::move(url), std::move(auth_url), std::move(identity),
                               repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) override {
    return grpc_->connect_environment(std::move(connection), std::move(url));
  }

 private:
  const SharedServiceConnector grpc_;
  const quic::QuicConnector quic_connector_;
};

}  // namespace vesk::transport
