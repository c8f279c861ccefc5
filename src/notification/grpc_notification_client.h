// The notification client over gRPC: builds its own channel to the notification endpoint (with
// connect retries), authorizes it for the repository like every service channel, subscribes with
// retries and runs the event loop as a background task in the subscribing call's context. It never
// resubscribes by itself: once the stream ends the repository stays unsubscribed until `subscribe` is
// called again. Shared; safe from any task.
#pragma once

#include <memory>

#include "base/runtime/retry_delay.h"
#include "notification/notification_client.h"

namespace vesk::notification {

// The pacing of the connect and subscribe loops: 100 ms doubling up to 1 s, 10 waits each.
struct NotificationRetry {
  base::RetryDelay connect{100, 1000, 0, 10, 0.1f};
  base::RetryDelay subscribe{100, 1000, 0, 10, 0.1f};
};

class GrpcNotificationClientFactory final : public NotificationClientFactory {
 public:
  explicit GrpcNotificationClientFactory(NotificationRetry retry = {}) : retry_(retry) {}
  std::shared_ptr<NotificationClient> create(NotificationConnection connection, std::string url) override;

 private:
  const NotificationRetry retry_;
};

}  // namespace vesk::notification
