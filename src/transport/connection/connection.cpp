/*
 * Holds a connection's clients, set-up tasks and failure state together. Service clients are made
 * on demand: a caller waits for the service's readiness group, if it has one, then takes the
 * cached client of its repository or has the connector make one. A failed group marks the
 * connection failed and evicts it from the cache. close() aborts the set-up, settles the groups
 * and joins the tasks, while the destructor does the part that needs no waiting. setup_lock_ is
 * held across suspensions, slots_lock_ only for brief slot access.
 */
#include "transport/connection/connection.h"

#include <utility>

#include "base/log/log.h"
#include "base/url_for_log.h"
#include "error_set/convert.h"
#include "transport/connection/connection_cache.h"

namespace vesk::transport {
namespace {

constexpr std::string_view kTarget = "vesk_transport::connection";

using storage::TransportError;

// Left undefined, so that asking for a client type without a specialization fails to compile.
template <class Client>
struct ServiceOf;

template <>
struct ServiceOf<grpc::RevisionClient> {
  static ConcurrentMap<base::Id16, std::shared_ptr<grpc::RevisionClient>>& clients(Connection& c) {
    return c.revision_clients;
  }
  static ServiceReadiness* readiness(Connection& c) { return c.revision_ready.get(); }
  // The strings are copied into by-value parameters, so the awaitable does not refer to the
  // connection's own.
  static auto connect(Connection& c, WeakConnection weak, base::Id16 id) {
    return c.connector->connect_revision(std::move(weak), c.remote_url, c.auth_url, c.identity, id);
  }
};

template <>
struct ServiceOf<grpc::LockClient> {
  static ConcurrentMap<base::Id16, std::shared_ptr<grpc::LockClient>>& clients(Connection& c) {
    return c.lock_clients;
  }
  static ServiceReadiness* readiness(Connection& c) { return c.lock_ready.get(); }
  static auto connect(Connection& c, WeakConnection weak, base::Id16 id) {
    return c.connector->connect_lock(std::move(weak), c.remote_url, c.auth_url, c.identity, id);
  }
};

template <>
struct ServiceOf<grpc::AdminClient> {
  static ConcurrentMap<base::Id16, std::shared_ptr<grpc::AdminClient>>& clients(Connection& c) {
    return c.admin_clients;
  }
  // Null means there is no group to wait for, so get_or_create_service_client goes straight to the
  // map.
  static ServiceReadiness* readiness(Connection&) { return nullptr; }
  static auto connect(Connection& c, WeakConnection weak, base::Id16 id) {
    return c.connector->connect_admin(std::move(weak), c.remote_url, c.auth_url, c.identity, id);
  }
};

// Waits for a group; a failed group takes the connection out of service.
asio::awaitable<TransportResult<void>> wait_ready(const SharedConnection& connection, ServiceReadiness& readiness) {
  auto waiting = readiness.wait();
  auto ready = co_await std::move(waiting);
  if (!ready) mark_connection_failed(connection);
  co_return ready;
}

}  // namespace

void SetupTasks::add(base::JoinHandle<void> task) {
  std::lock_guard guard(lock_);
  // A late task is aborted but still stored, so that close() can collect and join it.
  if (closed_) task.abort();
  tasks_.push_back(std::move(task));
}

std::vector<base::JoinHandle<void>> SetupTasks::abort_all() {
  std::vector<base::JoinHandle<void>> tasks;
  {
    std::lock_guard guard(lock_);
    // Set under the same lock that empties the list, so a task is either in the returned list or
    // aborted by add(). A second call returns the tasks added since the first.
    closed_ = true;
    tasks = std::move(tasks_);
  }
  for (auto& task : tasks) task.abort();
  return tasks;
}

Connection::Connection(ConnectionParts parts)
    : environment(std::move(parts.environment)),
      remote_url(std::move(parts.remote_url)),
      auth_url(std::move(parts.auth_url)),
      identity(std::move(parts.identity)),
      connector(std::move(parts.connector)) {}

// The set-up and its tasks hold the connection until they end, so nothing of them runs any more
// when the last reference goes: what is left of closing needs no wait.
Connection::~Connection() {
  // Null when no set-up was stored or close() has already finished.
  if (setup_tasks_) setup_tasks_->abort_all();
  cancel_readiness();
}

void Connection::collect_storage_client(SharedStorageClient client) {
  std::lock_guard guard(slots_lock_);
  collected_storage_clients_.push_back(std::move(client));
}

std::vector<SharedStorageClient> Connection::take_collected_storage_clients() {
  std::lock_guard guard(slots_lock_);
  // Leaves an empty list behind, so a client is handed out once.
  return std::exchange(collected_storage_clients_, {});
}

SharedStoragePool Connection::storage_pool() const {
  // The copy made under the lock keeps the pool alive for the caller even if it is replaced right
  // afterwards.
  std::lock_guard guard(slots_lock_);
  return storage_pool_;
}

void Connection::set_storage_pool(SharedStoragePool pool) {
  std::unique_lock guard(slots_lock_);
  // After the swap the parameter holds the old pool, which is therefore released outside the lock;
  // a plain assignment could destroy it while the lock is held.
  std::swap(storage_pool_, pool);
  guard.unlock();
}

std::shared_ptr<grpc::RepositoryClient> Connection::repository_client() const {
  std::lock_guard guard(slots_lock_);
  return repository_client_;
}

void Connection::set_repository_client(std::shared_ptr<grpc::RepositoryClient> client) {
  std::unique_lock guard(slots_lock_);
  std::swap(repository_client_, client);
  guard.unlock();
}

asio::awaitable<void> Connection::store_setup(base::JoinHandle<void> setup, std::shared_ptr<SetupTasks> tasks) {
  auto locking = setup_lock_.lock();
  auto guard = co_await std::move(locking);
  // Both members are stored under one lock, so close() sees the set-up together with its task
  // list.
  setup_.emplace(std::move(setup));
  setup_tasks_ = std::move(tasks);
}

void Connection::cancel_readiness() {
  for (const auto& readiness : {storage_ready, revision_ready, lock_ready, repository_ready}) {
    // close() and the destructor both come here, so settle() has to accept a group that is already
    // settled.
    readiness->settle(std::unexpected(error_set::internal_from_text<TransportError>("connection cancelled")));
  }
}

asio::awaitable<void> Connection::close() {
  auto locking = setup_lock_.lock();
  auto guard = co_await std::move(locking);
  // A second close() waits for the lock and then finds nothing left to do.
  if (!setup_) co_return;
  // Must precede cancel_readiness(): woken waiters call mark_connection_failed, which then finds
  // the flag set and neither evicts nor warns about an ordinary close.
  set_failed();
  setup_->abort();
  auto tasks = abort_setup_tasks();
  cancel_readiness();
  // The set-up is joined before the list is collected again, because it can add tasks until it
  // ends. With three tasks collected earlier and one late, four are joined below.
  auto joining = setup_->join();
  co_await std::move(joining);
  // The set-up may have added tasks before it saw the abort; those are aborted as they come.
  for (auto& late : abort_setup_tasks()) tasks.push_back(std::move(late));
  for (auto& task : tasks) {
    auto ending = task.join();
    co_await std::move(ending);
  }
  setup_.reset();
  setup_tasks_.reset();
}

std::vector<base::JoinHandle<void>> Connection::abort_setup_tasks() {
  if (!setup_tasks_) return {};
  return setup_tasks_->abort_all();
}

void mark_connection_failed(const SharedConnection& connection) {
  // Only the call that changes the flag goes on, so several waiters on one failed group evict and
  // log once.
  if (!connection->swap_failed()) return;
  evict_cached_connection(*connection);
  VESK_LOG_WARN(kTarget, "Connection to {} failed", base::url_for_log(connection->remote_url));
}

TransportResult<SharedStoragePool> current_storage_pool(const Connection& connection) {
  auto pool = connection.storage_pool();
  // Turns an unset pool into an error, so that a successful result holds a usable handle.
  if (!pool) return std::unexpected(error_set::internal_from_text<TransportError>("not connected"));
  return pool;
}

asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> require_connected(
    SharedConnection connection) {
  // The by-value parameter keeps the connection alive, and with it the group that wait_ready
  // refers to.
  auto waiting = wait_ready(connection, *connection->repository_ready);
  VESK_CO_TRY_VOID(co_await std::move(waiting));
  auto client = connection->repository_client();
  if (!client) co_return std::unexpected(error_set::internal_from_text<TransportError>("not connected"));
  co_return client;
}

template <class Client>
asio::awaitable<TransportResult<std::shared_ptr<Client>>> get_or_create_service_client(SharedConnection connection,
                                                                                     base::Id16 repository_id) {
  using Service = ServiceOf<Client>;
  // The group is checked before the map, so a failed group yields an error even when a client is
  // cached.
  if (ServiceReadiness* readiness = Service::readiness(*connection)) {
    auto waiting = wait_ready(connection, *readiness);
    VESK_CO_TRY_VOID(co_await std::move(waiting));
  }
  auto& clients = Service::clients(*connection);
  if (auto found = clients.find(repository_id)) co_return std::move(*found);
  // The connector gets a weak reference; a strong one kept by the client would form a cycle with
  // the map that holds it.
  auto connecting = Service::connect(*connection, connection, repository_id);
  VESK_CO_TRY(client, co_await std::move(connecting));
  // Only a successful client is stored, so a failed attempt is repeated by the next call.
  clients.insert(repository_id, client);
  co_return client;
}

// The template's body is in a source file, so other sources link against these instantiations; a
// new client type needs one here and a ServiceOf specialization.
template asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>>
get_or_create_service_client<grpc::RevisionClient>(SharedConnection, base::Id16);
template asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>>
get_or_create_service_client<grpc::LockClient>(SharedConnection, base::Id16);
template asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>>
get_or_create_service_client<grpc::AdminClient>(SharedConnection, base::Id16);

}  // namespace vesk::transport
