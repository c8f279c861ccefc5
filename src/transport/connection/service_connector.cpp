#include "transport/connection/service_connector.h"

#include <fmt/core.h>

#include <map>
#include <mutex>
#include <utility>

#include "error_set/convert.h"
#include "transport/connection/quic_service_connector.h"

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

void register_builtin_connectors() {
  auto grpc = builtin_grpc_connector();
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
