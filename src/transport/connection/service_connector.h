// How a connection makes its service clients: a `ServiceConnector` per URL scheme, looked up in a
// process-wide registry. The built-in schemes "vesk", "vesks", "zub" and "zubs" reach storage over
// QUIC and the other services over gRPC; "grpc" and "grpcs" reach everything over gRPC. Connectors
// hold no state and their connects run concurrently; a client receives only a weak handle on its
// connection. The registry is safe from any thread; its lock is held for the map work alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/connection/storage_pool.h"

namespace vesk::transport {

namespace grpc {
class AdminClient;
class EnvironmentClient;
class LockClient;
class RepositoryClient;
class RevisionClient;
}  // namespace grpc

class Connection;
using WeakConnection = std::weak_ptr<Connection>;

class ServiceConnector {
 public:
  virtual ~ServiceConnector() = default;

  // `storage_index` counts the storage clients one connection makes: 0 for the first.
  virtual asio::awaitable<TransportResult<SharedStorageClient>> connect_storage(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id, size_t storage_index) = 0;
  virtual asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) = 0;
  // The repository service works with the user token alone: no repository id.
  virtual asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity) = 0;
  virtual asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) = 0;
  virtual asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) = 0;
  // The handle may refer to no connection (there is none yet while one is being established).
  virtual asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) = 0;
};

using SharedServiceConnector = std::shared_ptr<ServiceConnector>;

// Registers `connector` for `scheme`, replacing the one registered before.
void register_service_connector(std::string_view scheme, SharedServiceConnector connector);

// The connector of `scheme` (lower case, as URLs are parsed); the built-in ones are registered at
// the first lookup. `Internal` "protocol {} was not recognized" for any other scheme.
TransportResult<SharedServiceConnector> find_service_connector(std::string_view scheme);

// The gRPC connector every built-in scheme uses for its gRPC services.
SharedServiceConnector builtin_grpc_connector();

}  // namespace vesk::transport
