#include "notification/notification_client.h"

#include <map>
#include <utility>

namespace vesk::notification {
namespace {

struct FactoryRegistry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<NotificationClientFactory>, std::less<>> factories;
};

FactoryRegistry& registry() {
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
    wake = std::move(wake_);
  }
  if (wake) wake();
}

bool SubscriptionCancel::is_cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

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
  return found == all.factories.end() ? nullptr : found->second;
}

}  // namespace vesk::notification
