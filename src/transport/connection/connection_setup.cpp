/*
 * Connects the service groups of a new connection in tasks that run side by side, each storing its
 * client in the connection before it settles the readiness that callers wait on. For a repository
 * the token exchange comes first, and its failure ends the set-up. The storage group is spread
 * over several tasks that share a counter and a first error; the task that brings the counter to
 * zero settles the group. The set-up itself returns once the tasks are started.
 */
#include "transport/connection/connection_setup.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "transport/connection/token_exchange.h"

namespace vesk::transport {
namespace {

constexpr std::string_view kSetupTarget = "vesk_transport::connection";

using storage::TransportError;

bool is_zero(const base::Id16& id) { return id == base::Id16{}; }

// What the storage connects of one set-up share: how many are still running and the first failure.
struct StorageGroup {
  // The count must equal the number of storage tasks started with this group: were it higher, the
  // counter would never reach zero and storage_ready would stay undecided; were it lower, the
  // group would be settled before the last client came in.
  explicit StorageGroup(uint32_t count) : remaining(count) {}
  std::atomic<uint32_t> remaining;
  std::mutex lock;
  std::optional<error_set::Traced<TransportError>> first_error;
};

// The last storage connect of the group decides the group: its first failure, else the pool.
void finish_storage_group(Connection& connection, StorageGroup& group) {
  std::optional<error_set::Traced<TransportError>> failure;
  {
    std::lock_guard guard(group.lock);
    failure = std::exchange(group.first_error, std::nullopt);
  }
  // One failure fails the whole group, even when other clients connected; no pool is set then.
  if (failure) {
    connection.storage_ready->settle(std::unexpected(std::move(*failure)));
    return;
  }
  auto clients = connection.take_collected_storage_clients();
  if (!clients.empty()) connection.set_storage_pool(build_storage_pool(std::move(clients)));
  connection.storage_ready->settle({});
}

asio::awaitable<void> connect_storage_task(SharedConnection connection, std::string url, base::Id16 repository_id,
                                           size_t index, std::shared_ptr<StorageGroup> group) {
  auto connecting = connection->connector->connect_storage(connection, std::move(url), connection->auth_url,
                                                           connection->identity, repository_id, index);
  auto client = co_await std::move(connecting);
  if (client) {
    connection->collect_storage_client(std::move(*client));
  } else {
    std::lock_guard guard(group->lock);
    if (!group->first_error) group->first_error.emplace(std::move(client.error()));
  }
  // fetch_sub gives the value before the subtraction: three tasks see 3, 2 and 1, and the one that
  // sees 1 is the last. Each task records its client or error before this step, so the last one
  // finds every result in place.
  if (group->remaining.fetch_sub(1) == 1) finish_storage_group(*connection, *group);
}

asio::awaitable<void> connect_revision_task(SharedConnection connection, std::string url, base::Id16 repository_id) {
  auto connecting = connection->connector->connect_revision(connection, std::move(url), connection->auth_url,
                                                            connection->identity, repository_id);
  auto client = co_await std::move(connecting);
  if (!client) {
    connection->revision_ready->settle(std::unexpected(std::move(client.error())));
    co_return;
  }
  // The client goes in before the group is settled, so a caller that waited for the group finds it
  // there.
  connection->revision_clients.insert(repository_id, std::move(*client));
  connection->revision_ready->settle({});
}

asio::awaitable<void> connect_lock_task(SharedConnection connection, std::string url, base::Id16 repository_id) {
  auto connecting = connection->connector->connect_lock(connection, std::move(url), connection->auth_url,
                                                        connection->identity, repository_id);
  auto client = co_await std::move(connecting);
  if (!client) {
    connection->lock_ready->settle(std::unexpected(std::move(client.error())));
    co_return;
  }
  connection->lock_clients.insert(repository_id, std::move(*client));
  connection->lock_ready->settle({});
}

asio::awaitable<void> connect_repository_task(SharedConnection connection, std::string url) {
  auto connecting =
      connection->connector->connect_repository(connection, std::move(url), connection->auth_url, connection->identity);
  auto client = co_await std::move(connecting);
  if (!client) {
    connection->repository_ready->settle(std::unexpected(std::move(client.error())));
    co_return;
  }
  // Set first, because a group that is ready without a client makes require_connected fail with
  // "not connected".
  connection->set_repository_client(std::move(*client));
  connection->repository_ready->settle({});
}

// Exchanges the repository token; a failure decides every group with it. False when it failed.
asio::awaitable<bool> exchange_repository_token(Connection& connection, const std::string& host,
                                                base::Id16 repository_id) {
  if (connection.auth_url.empty()) {
    VESK_LOG_DEBUG(kSetupTarget, "Unauthenticated server, no token exchange");
    co_return true;
  }
  auto exchanging = authz_exchange(host, connection.auth_url, connection.identity, repository_id);
  auto token = co_await std::move(exchanging);
  // Only the success counts here; the token itself is not handed on.
  if (token) co_return true;
  VESK_LOG_DEBUG(kSetupTarget, "Auth exchange failed: {}", error_set::traced_to_string(token.error()));
  auto failure = error_set::add_context(std::move(token.error()), "authorization failure");
  for (const auto& readiness : {connection.storage_ready, connection.revision_ready, connection.lock_ready,
                                connection.repository_ready}) {
    // Passed as a copy on each turn, since the same failure settles four records.
    readiness->settle(std::unexpected(failure));
  }
  co_return false;
}

}  // namespace

uint32_t clamp_storage_connections(uint32_t storage_connection_count) {
  // 0 becomes 1 and 64 becomes 10, so at least one storage task runs and can settle the group.
  return std::clamp<uint32_t>(storage_connection_count, 1, kMaxStorageConnections);
}

std::string service_url(const Connection& connection, const std::optional<std::string>& endpoint_url) {
  return endpoint_url ? *endpoint_url : connection.remote_url;
}

asio::awaitable<void> run_connection_setup(SharedConnection connection, std::string host, base::Id16 repository_id,
                                           uint32_t storage_connection_count, std::shared_ptr<SetupTasks> tasks) {
  if (!is_zero(repository_id)) {
    auto exchanging = exchange_repository_token(*connection, host, repository_id);
    const bool exchanged = co_await std::move(exchanging);
    // The failed exchange has already settled all four groups, so the set-up can stop with no task
    // started.
    if (!exchanged) co_return;
  }
  const auto& environment = connection->environment;
  const uint32_t count = clamp_storage_connections(storage_connection_count);
  auto group = std::make_shared<StorageGroup>(count);
  const std::string storage_url = service_url(*connection, environment.storage_url);
  for (uint32_t index = 0; index < count; ++index) {
    // Each task gets its own reference to the connection and its own copy of the URL, so it can
    // outlive this coroutine.
    tasks->add(base::spawn(connect_storage_task(connection, storage_url, repository_id, index, group)));
  }
  // Both groups must be settled in this branch, since no task does it; callers waiting for them
  // would otherwise stay waiting.
  if (is_zero(repository_id)) {
    // Per-repository clients are then made on demand.
    connection->revision_ready->settle({});
    connection->lock_ready->settle({});
  } else {
    tasks->add(base::spawn(
        connect_revision_task(connection, service_url(*connection, environment.revision_url), repository_id)));
    tasks->add(
        base::spawn(connect_lock_task(connection, service_url(*connection, environment.lock_url), repository_id)));
  }
  tasks->add(base::spawn(connect_repository_task(connection, service_url(*connection, environment.repository_url))));
}

}  // namespace vesk::transport
