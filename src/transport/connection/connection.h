// One server as one identity sees it: what the server said about itself, the service clients made
// for it, its storage sessions and one readiness record per service group (storage, revision, lock,
// repository), decided by the connection's background set-up. Connections are shared, reference
// counted and cached per (URL, identity) process-wide; any number of tasks use one at once. Locks
// inside are held for a copy or a swap only, except the set-up slot, which closing holds while the
// aborted set-up ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/connection/concurrent_map.h"
#include "transport/connection/service_connector.h"
#include "transport/connection/service_readiness.h"
#include "transport/connection/storage_pool.h"
#include "transport/grpc/environment_client.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport {

// The most storage clients one connection makes.
inline constexpr uint32_t kMaxStorageConnections = 10;

// The tasks the set-up started; closing aborts them, and one added after that is aborted at once.
class SetupTasks {
 public:
  void add(base::JoinHandle<void> task);
  // Aborts the tasks added so far and hands them over, so that a caller can wait for their end.
  std::vector<base::JoinHandle<void>> abort_all();

 private:
  std::mutex lock_;
  bool closed_ = false;
  std::vector<base::JoinHandle<void>> tasks_;
};

struct ConnectionParts {
  grpc::EnvironmentInfo environment;
  std::string remote_url;  // the normalised URL's serialisation
  std::string auth_url;    // empty: the server uses no authentication
  std::string identity;
  SharedServiceConnector connector;
};

class Connection final : public grpc::ChannelOwner {
 public:
  explicit Connection(ConnectionParts parts);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const grpc::EnvironmentInfo environment;
  const std::string remote_url;
  const std::string auth_url;
  const std::string identity;
  const SharedServiceConnector connector;

  const SharedReadiness storage_ready = std::make_shared<ServiceReadiness>();
  const SharedReadiness revision_ready = std::make_shared<ServiceReadiness>();
  const SharedReadiness lock_ready = std::make_shared<ServiceReadiness>();
  const SharedReadiness repository_ready = std::make_shared<ServiceReadiness>();

  ConcurrentMap<base::Id16, std::shared_ptr<grpc::RevisionClient>> revision_clients;
  ConcurrentMap<base::Id16, std::shared_ptr<grpc::AdminClient>> admin_clients;
  ConcurrentMap<base::Id16, std::shared_ptr<grpc::LockClient>> lock_clients;
  // What keeps the storage sessions of each (repository, call) alive.
  ConcurrentMap<SessionKey, std::shared_ptr<SessionPool>> sessions;

  // Set once, when the connection is marked failed or closed; never cleared.
  bool failed() const { return failed_.load(); }
  // Sets the flag alone: the cache drops the connection at its next exact lookup.
  void set_failed() override { failed_.store(true); }
  // Sets the flag; true when it was clear before.
  bool swap_failed() { return !failed_.exchange(true); }

  // Storage clients gathered by the storage connects until the last of them builds the pool.
  void collect_storage_client(SharedStorageClient client);
  std::vector<SharedStorageClient> take_collected_storage_clients();

  // The pool of connected storage clients; none until the storage group connected.
  SharedStoragePool storage_pool() const;
  void set_storage_pool(SharedStoragePool pool);

  std::shared_ptr<grpc::RepositoryClient> repository_client() const;
  void set_repository_client(std::shared_ptr<grpc::RepositoryClient> client);

  // The set-up task and the tasks it started, kept so that closing can abort them.
  asio::awaitable<void> store_setup(base::JoinHandle<void> setup, std::shared_ptr<SetupTasks> tasks);

  // Aborts the set-up and its tasks, decides every pending readiness with `Internal` "connection
  // cancelled" and waits for the set-up and its tasks to end, so that none of them still holds the
  // connection once it returns; at once when there is no set-up to close.
  asio::awaitable<void> close();

 private:
  void cancel_readiness();
  std::vector<base::JoinHandle<void>> abort_setup_tasks();

  std::atomic<bool> failed_{false};
  mutable std::mutex slots_lock_;
  std::vector<SharedStorageClient> collected_storage_clients_;
  SharedStoragePool storage_pool_;
  std::shared_ptr<grpc::RepositoryClient> repository_client_;

  base::AsyncMutex setup_lock_;
  std::optional<base::JoinHandle<void>> setup_;
  std::shared_ptr<SetupTasks> setup_tasks_;
};

using SharedConnection = std::shared_ptr<Connection>;

// Takes the connection out of service: sets `failed`, removes it from the cache and warns "Connection
// to {} failed". Only the first call acts.
void mark_connection_failed(const SharedConnection& connection);

// The storage pool, or `Internal` "not connected".
TransportResult<SharedStoragePool> current_storage_pool(const Connection& connection);

// The repository service's client once the repository group connected. A failed group marks the
// connection failed and gives its error; a connected group without a client gives `Internal` "not
// connected" and leaves the connection as it is.
asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> require_connected(SharedConnection connection);

// The connection's client of `Client`'s service for `repository_id` (RevisionClient, LockClient or
// AdminClient), made on first use through the connector with the connection's own URL. Revision
// and lock wait for their group first (a failed group marks the connection failed and gives its
// error); administration does not wait. A failed connect is handed back and nothing is kept.
template <class Client>
asio::awaitable<TransportResult<std::shared_ptr<Client>>> get_or_create_service_client(SharedConnection connection,
                                                                                     base::Id16 repository_id);

}  // namespace vesk::transport
