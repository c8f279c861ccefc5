/*
 * Keeps the process-wide table from URL scheme to client factory, the cancel token of a
 * subscription, and a client that puts off opening the remote module until it is asked to
 * subscribe. The table and the token each guard their state with their own mutex. The deferring
 * client stores only the connection and URL, then builds the module's own client and passes the
 * subscription on to it.
 */
#include "notification/notification_client.h"

#include <map>
#include <utility>

#include "transport/remote/remote_module.h"

namespace vesk::notification {
namespace {

struct FactoryRegistry {
  std::mutex lock;
  // The transparent comparator lets a lookup use a string view without building a string.
  std::map<std::string, std::shared_ptr<NotificationClientFactory>, std::less<>> factories;
};

FactoryRegistry& registry() {
  // The registry is never destroyed, so code still running during process exit can use it.
  static auto* instance = new FactoryRegistry();
  return *instance;
}

}  // namespace

void SubscriptionCancel::cancel() {
  std::function<void()> wake;
  {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    // The waker is moved out under the lock but called after its release, so it may call back into
    // the token without deadlocking.
    wake = std::move(wake_);
  }
  if (wake) wake();
}

bool SubscriptionCancel::is_cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

// The flag and the waker change under one lock, so a racing cancellation either finds the waker
// stored or makes this call run it; it is neither missed nor run twice. There is one slot, and a
// later waker replaces an earlier one.
void SubscriptionCancel::on_cancel(std::function<void()> wake) {
  {
    std::lock_guard guard(lock_);
    if (!cancelled_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

void register_notification_client_factory(std::string scheme, std::shared_ptr<NotificationClientFactory> factory) {
  auto& all = registry();
  std::lock_guard guard(all.lock);
  all.factories.insert_or_assign(std::move(scheme), std::move(factory));
}

std::shared_ptr<NotificationClientFactory> find_notification_client_factory(std::string_view scheme) {
  auto& all = registry();
  std::lock_guard guard(all.lock);
  auto found = all.factories.find(scheme);
  // The caller gets its own reference, so the factory survives being replaced in the table.
  return found == all.factories.end() ? nullptr : found->second;
}

void register_server_notification_clients(std::shared_ptr<NotificationClientFactory> factory) {
  for (const char* scheme : {"https", "vesk", "vesks", "zub", "zubs", "grpc", "grpcs"}) {
    register_notification_client_factory(scheme, factory);
  }
}

namespace {

// A client of the remote module's gRPC factory, made at the subscription, where the module is opened
// off the runtime's workers.
class RemoteNotificationClient final : public NotificationClient {
 public:
  RemoteNotificationClient(NotificationConnection connection, std::string url)
      : connection_(std::move(connection)), url_(std::move(url)) {}

  asio::awaitable<storage::TransportResult<NotificationSubscription>> subscribe(base::Id16 repository_id) override {
    VESK_CO_TRY(module, co_await transport::remote_module_off_workers());
    std::shared_ptr<NotificationClient> client = module->notification_client_factory()->create(connection_, url_);
    co_return co_await client->subscribe(repository_id);
  }

 private:
  const NotificationConnection connection_;
  const std::string url_;
};

class RemoteNotificationClientFactory final : public NotificationClientFactory {
 public:
  std::shared_ptr<NotificationClient> create(NotificationConnection connection, std::string url) override {
    return std::make_shared<RemoteNotificationClient>(std::move(connection), std::move(url));
  }
};

}  // namespace

void register_remote_notification_clients() {
  // The module's own factory when it is open already (always in a program linked with it).
  const transport::RemoteModule* module = transport::remote_module_if_loaded();
  register_server_notification_clients(module ? module->notification_client_factory()
                                              : std::make_shared<RemoteNotificationClientFactory>());
}

}  // namespace vesk::notification
