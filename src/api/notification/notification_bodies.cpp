#include "api/notification/notification_bodies.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/connection/engine_connection.h"
#include "api/frame/repository_call.h"
#include "api/relay/event_relay.h"
#include "base/log/log.h"
#include "base/types/typed_bytes.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "notification/notification_client.h"
#include "revision/repository/remote_connect.h"

namespace vesk::api {
namespace {

constexpr std::string_view kLogTarget = "vesk_revision::notification";
constexpr std::string_view kOffline = "notifications not available when offline";

// One subscribed repository: the running event loop and the subscribing call's relay, held open
// so that the loop's events keep reaching that caller after the call has returned.
struct Subscription {
  notification::NotificationSubscription subscription;
  std::optional<RelaySender> caller;
};
using SubscriptionRef = std::shared_ptr<Subscription>;

// The process-wide subscriptions by repository id.
class SubscriptionRegistry {
 public:
  bool contains(const base::Id16& repository_id) {
    std::lock_guard lock(mutex_);
    return entries_.contains(repository_id);
  }
  // Stores `entry`; returns the subscription it replaces, if any.
  SubscriptionRef insert(const base::Id16& repository_id, SubscriptionRef entry) {
    std::lock_guard lock(mutex_);
    SubscriptionRef& slot = entries_[repository_id];
    std::swap(slot, entry);
    return entry;
  }
  SubscriptionRef remove(const base::Id16& repository_id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(repository_id);
    if (found == entries_.end()) return nullptr;
    SubscriptionRef entry = std::move(found->second);
    entries_.erase(found);
    return entry;
  }
  std::vector<SubscriptionRef> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<SubscriptionRef> all;
    for (auto& [id, entry] : entries_) all.push_back(std::move(entry));
    entries_.clear();
    return all;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return entries_.empty();
  }

 private:
  std::mutex mutex_;
  std::map<base::Id16, SubscriptionRef> entries_;
};

SubscriptionRegistry& subscription_registry() {
  static SubscriptionRegistry* registry = new SubscriptionRegistry();
  return *registry;
}

std::string id_text(const base::Id16& id) {
  std::string text;
  base::fmt_id16_hex(text, id);
  return text;
}

// The scheme of a notification endpoint; an endpoint without one is served as "vesks".
std::string_view endpoint_scheme(std::string_view endpoint) {
  const size_t end = endpoint.find("://");
  return end == std::string_view::npos ? std::string_view("vesks") : endpoint.substr(0, end);
}

template <class E>
CallOutcome notification_failure(error_set::Traced<E>&& error) {
  return CallOutcome::from_error(error_set::convert_into<error_set::InternalOnlyError>(std::move(error)));
}

CallOutcome notification_failure(std::string_view text) {
  return CallOutcome::from_error(error_set::internal_from_text<error_set::InternalOnlyError>(text));
}

// Cancels the loop and waits until it has ended; the caller's relay goes with the entry.
asio::awaitable<void> end_subscription(SubscriptionRef entry) {
  entry->subscription.cancel->cancel();
  auto joining = entry->subscription.task.join();
  co_await std::move(joining);
  entry->caller.reset();
}

asio::awaitable<CallOutcome> subscribe_repository(OperationCall& call, revision::RepositoryRef repository) {
  const base::Id16 repository_id = repository->repository_id();
  SubscriptionRegistry& registry = subscription_registry();
  if (registry.contains(repository_id)) co_return CallOutcome::success();

  auto connecting = revision::get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection || *connection == nullptr) co_return notification_failure(kOffline);
  NotificationTarget target = notification_target(**connection);

  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Creating notification client");
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Creating notification client for endpoint: {}",
              target.endpoint);
  auto factory = notification::find_notification_client_factory(endpoint_scheme(target.endpoint));
  if (factory == nullptr) co_return notification_failure("notification service type not supported");
  std::shared_ptr<notification::NotificationClient> client =
      factory->create(std::move(target.connection), target.endpoint);

  const std::string id = id_text(repository_id);
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Subscribe to repository notifications for {}", id);
  auto subscribing = client->subscribe(repository_id);
  auto subscribed = co_await std::move(subscribing);
  if (!subscribed) co_return notification_failure(std::move(subscribed.error()));

  auto entry = std::make_shared<Subscription>(Subscription{std::move(*subscribed), call.context.relay().sender()});
  if (SubscriptionRef replaced = registry.insert(repository_id, std::move(entry))) {
    // Another call subscribed the same repository meanwhile; the later subscription stays.
    auto ending = end_subscription(std::move(replaced));
    co_await std::move(ending);
  }
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Subscribed to repository notifications for {}", id);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> unsubscribe_repository(revision::RepositoryRef repository) {
  const base::Id16 repository_id = repository->repository_id();
  SubscriptionRef entry = subscription_registry().remove(repository_id);
  if (entry == nullptr) co_return notification_failure(kOffline);
  const std::string id = id_text(repository_id);
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Unsubscribing notification client from {}", id);
  auto ending = end_subscription(std::move(entry));
  co_await std::move(ending);
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kLogTarget, "Unsubscribed notification client from {}", id);
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> notification_subscribe(OperationCall& call, const VeskNotificationSubscribeArgs&) {
  auto calling = call_with_repository(call, revision::RepositoryAccess::NoDiskAccess,
                                      [&call](revision::RepositoryRef repository) {
                                        return subscribe_repository(call, std::move(repository));
                                      });
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> notification_unsubscribe(OperationCall& call, const VeskNotificationUnsubscribeArgs&) {
  auto calling = call_with_repository(call, revision::RepositoryAccess::NoDiskAccess, &unsubscribe_repository);
  co_return co_await std::move(calling);
}

asio::awaitable<void> end_notification_subscriptions() {
  std::vector<SubscriptionRef> all = subscription_registry().take_all();
  for (SubscriptionRef& entry : all) {
    auto ending = end_subscription(std::move(entry));
    co_await std::move(ending);
  }
}

bool notification_subscriptions_active() { return !subscription_registry().empty(); }

}  // namespace vesk::api
