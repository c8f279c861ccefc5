// The table of the remote module's parts, in the module and in a program linked with them.
#include <memory>

#include "notification/grpc_notification_client.h"
#include "transport/auth/yvo_auth_provider.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport {
namespace {

std::shared_ptr<auth::AuthProvider> make_auth_provider() { return std::make_shared<auth::YvoAuthProvider>(); }

std::shared_ptr<notification::NotificationClientFactory> make_notification_client_factory() {
  return std::make_shared<notification::GrpcNotificationClientFactory>();
}

constexpr RemoteModule kRemoteModule{&builtin_grpc_connector, &make_auth_provider, &make_notification_client_factory,
                                     &grpc::connect_grpc_endpoint};

}  // namespace

std::expected<const RemoteModule*, std::string> remote_module() { return &kRemoteModule; }

const RemoteModule* remote_module_if_loaded() { return &kRemoteModule; }

}  // namespace vesk::transport
