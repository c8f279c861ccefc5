// The units of the library that speak gRPC and protobuf (the service clients and their channels, the
// notification client, the login back end) with the libraries they need, which cost most of what
// loading the library costs and which a process that never reaches a server does not need. In
// libvesk.so they form a module of their own, opened the first time a call needs one of them; in a
// program linked with the library's components they are linked in. The rest of the library reaches
// them through this table alone, each entry behind one of its registries (service connectors, login
// back ends, notification clients), so that the module is loaded where a connect, a login or a
// subscription first needs it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "storage/fragment/storage_error.h"
#include "transport/connection/service_connector.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vesk::notification {
class NotificationClientFactory;
}  // namespace vesk::notification

namespace vesk::transport {

namespace auth {
class AuthProvider;
}  // namespace auth

namespace grpc {
struct EndpointUrl;
}  // namespace grpc

struct RemoteModule {
  // The service connector of every scheme: storage, revision, repository, administration, lock and
  // environment over gRPC.
  SharedServiceConnector (*grpc_connector)();
  // The login back end of the "yvo-auth" and "https" authentication URLs.
  std::shared_ptr<auth::AuthProvider> (*auth_provider)();
  // The notification client of every scheme.
  std::shared_ptr<notification::NotificationClientFactory> (*notification_client_factory)();
  // A new transport channel to `url` (reconnection).
  asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> (*connect_grpc_endpoint)(
      const grpc::EndpointUrl& url);
};

// The module's table, opening the module on the first call: "Failed to load the remote module: " and
// the loader's reason when it cannot be opened (the answer of every later call too). Opening reads
// files: a task awaits remote_module_off_workers() instead. Safe from any thread.
std::expected<const RemoteModule*, std::string> remote_module();
// The table once the module is open, else null; never opens it.
const RemoteModule* remote_module_if_loaded();

// The same from a task: the first opening runs on a blocking thread; a failure is `Internal` with
// the reason.
asio::awaitable<storage::TransportResult<const RemoteModule*>> remote_module_off_workers();

}  // namespace vesk::transport
