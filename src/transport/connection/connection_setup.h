// The background set-up of a new connection: the repository token exchange (for a connection made
// for a repository), then one task per service group: the storage clients (all of which must
// connect for the group to be ready), revision, lock and repository. Each group decides its own
// readiness; the tasks hold the connection until they end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "transport/connection/connection.h"

namespace vesk::transport {

// `storage_connection_count` limited to 1..kMaxStorageConnections.
uint32_t clamp_storage_connections(uint32_t storage_connection_count);

// The URL a service group connects to: the environment's own URL for it when it names one, else the
// connection's URL.
std::string service_url(const Connection& connection, const std::optional<std::string>& endpoint_url);

asio::awaitable<void> run_connection_setup(SharedConnection connection, std::string host, base::Id16 repository_id,
                                           uint32_t storage_connection_count, std::shared_ptr<SetupTasks> tasks);

}  // namespace vesk::transport
