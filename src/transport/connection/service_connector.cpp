#include "transport/connection/service_connector.h"

#include <fmt/core.h>

#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "error_set/convert.h"
#include "transport/connection/quic_service_connector.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, SharedServiceConnector, std::less<>> connectors;
};

Registry& registry() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* instance = new Registry;
  return *instance;
}

// The gRPC connector of the remote module, which it opens at its first connect.
class RemoteServiceConnector final : public ServiceConnector {
 public:
  asio::awaitable<TransportResult<SharedStorageClient>> connect_storage(WeakConnection connection, std::string url,
                                                                        std::string auth_url, std::string identity,
                                                                        base::Id16 repository_id,
                                                                        size_t storage_index) override {
    return forward<&ServiceConnector::connect_storage>(std::move(connection), std::move(url), std::move(auth_url),
                                                       std::move(identity), repository_id, storage_index);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) override {
    return forward<&ServiceConnector::connect_revision>(std::move(connection), std::move(url), std::move(auth_url),
                                                        std::move(identity), repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity) override {
    return forward<&ServiceConnector::connect_repository>(std::move(connection), std::move(url), std::move(auth_url),
                                                          std::move(identity));
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) override {
    return forward<&ServiceConnector::connect_admin>(std::move(connection), std::move(url), std::move(auth_url),
                                                     std::move(identity), repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(
      WeakConnection connection, std::string url, std::string auth_url, std::string identity,
      base::Id16 repository_id) override {
    return forward<&ServiceConnector::connect_lock>(std::move(connection), std::move(url), std::move(auth_url),
                                                    std::move(identity), repository_id);
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) override {
    return forward<&ServiceConnector::connect_environment>(std::move(connection), std::move(url));
  }

 private:
  // Opens the module when it is not open yet, then calls `connect` of its connector.
  template <auto connect, class... Args>
  static std::invoke_result_t<decltype(connect), ServiceConnector&, Args...> forward(Args... args) {
    VESK_CO_TRY(module, co_await remote_module_off_workers());
    const SharedServiceConnector connector = module->grpc_connector();
    co_return co_await ((*connector).*connect)(std::move(args)...);
  }
};

void register_builtin_connectors() {
  // The module's own connector when it is open already (always in a program linked with it).
  const RemoteModule* module = remote_module_if_loaded();
  SharedServiceConnector grpc = module ? module->grpc_connector() : std::make_shared<RemoteServiceConnector>();
  for (std::string_view scheme : {"vesk", "vesks", "zub", "zubs"}) {
    register_service_connector(scheme, std::make_shared<QuicServiceConnector>(grpc));
  }
  for (std::string_view scheme : {"grpc", "grpcs"}) register_service_connector(scheme, grpc);
}

}  // namespace

void register_service_connector(std::string_view scheme, SharedServiceConnector connector) {
  SharedServiceConnector replaced;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.connectors.find(scheme);
  if (it == r.connectors.end()) {
    r.connectors.emplace(std::string(scheme), std::move(connector));
  } else {
    replaced = std::exchange(it->second, std::move(connector));
  }
}

TransportResult<SharedServiceConnector> find_service_connector(std::string_view scheme) {
  static std::once_flag builtins;
  std::call_once(builtins, register_builtin_connectors);
  Registry& r = registry();
  {
    std::lock_guard guard(r.lock);
    auto it = r.connectors.find(scheme);
    if (it != r.connectors.end()) return it->second;
  }
  return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(
      fmt::format("protocol {} was not recognized", scheme)));
}

}  // namespace vesk::transport
