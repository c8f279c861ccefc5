// The notification side of a repository: a client per notification endpoint that keeps the
// repository subscribed to the server's notification stream and turns every server event into an
// event for the caller of the subscribing call, and the process-wide registry of client factories by
// URL scheme through which the engine finds the client for a notification URL. The registry is safe
// from any thread; clients are shared and safe from any task.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::notification {

// Ends one subscription's event loop. Cancelling is idempotent and may happen from any thread, also
// before the loop has started.
class SubscriptionCancel {
 public:
  void cancel();
  bool is_cancelled() const;
  // Calls `wake` once when the token is cancelled (at once when it already is).
  void on_cancel(std::function<void()> wake);

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

// What `subscribe` answers: the running event loop and the token that ends it. Dropping the task
// handle leaves the loop running.
struct NotificationSubscription {
  base::JoinHandle<void> task;
  std::shared_ptr<SubscriptionCancel> cancel;
};

// What a notification client takes from the repository's connection: the owner its channel marks
// failed, and the inputs of the repository's authorization.
struct NotificationConnection {
  std::weak_ptr<transport::grpc::ChannelOwner> owner;
  // The identity walk; none authorizes nothing (the stream goes out without a token).
  std::shared_ptr<transport::grpc::IdentityAuthorizer> authorizer;
  std::string auth_url;
  std::string identity;
};

class NotificationClient {
 public:
  virtual ~NotificationClient() = default;
  // Subscribes the repository and starts its event loop. Must run inside the caller's call: the
  // loop inherits its context and sends its events to that caller.
  virtual asio::awaitable<storage::TransportResult<NotificationSubscription>> subscribe(base::Id16 repository_id) = 0;
};

class NotificationClientFactory {
 public:
  virtual ~NotificationClientFactory() = default;
  // A client of the endpoint `url` for the repository's connection; never fails.
  virtual std::shared_ptr<NotificationClient> create(NotificationConnection connection, std::string url) = 0;
};

// Stores `factory` under `scheme`, replacing an earlier one.
void register_notification_client_factory(std::string scheme, std::shared_ptr<NotificationClientFactory> factory);
// Registers `factory` under every scheme of a server the library reaches: "https", "vesk", "vesks",
// "zub", "zubs", "grpc" and "grpcs".
void register_server_notification_clients(std::shared_ptr<NotificationClientFactory> factory);
// Registers the remote module's gRPC client under those schemes; the module is opened at the first
// subscription.
void register_remote_notification_clients();
// The factory registered under `scheme`; null when there is none.
std::shared_ptr<NotificationClientFactory> find_notification_client_factory(std::string_view scheme);

}  // namespace vesk::notification
