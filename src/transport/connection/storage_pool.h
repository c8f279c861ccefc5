// The storage side of a connection once every storage client connected: the clients in the order
// their connects finished, and the tables of the storage sessions started on them. Built once and
// never changed; the tables are shared maps. Safe from any thread.
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <vector>

#include "base/types/typed_bytes.h"
#include "transport/connection/concurrent_map.h"
#include "storage/storage_client.h"

namespace vesk::transport {

using storage::TransportResult;

struct SessionPool;

// A storage client as a connection holds it: QUIC or gRPC behind the one interface.
using SharedStorageClient = std::shared_ptr<storage::StorageClient>;

// Sessions are kept per repository and operation call.
struct SessionKey {
  base::Id16 repository_id;
  std::string call_id;
  friend auto operator<=>(const SessionKey&, const SessionKey&) = default;
};

struct StoragePool {
  explicit StoragePool(std::vector<SharedStorageClient> connected) : clients(std::move(connected)) {}

  const std::vector<SharedStorageClient> clients;
  // The live pool of each key, held weakly: the connection's session table keeps pools alive.
  ConcurrentMap<SessionKey, std::weak_ptr<SessionPool>> session_pools;
  // Every repository for which sessions were started.
  ConcurrentMap<base::Id16, bool> session_repositories;
};

using SharedStoragePool = std::shared_ptr<StoragePool>;

inline SharedStoragePool build_storage_pool(std::vector<SharedStorageClient> clients) {
  return std::make_shared<StoragePool>(std::move(clients));
}

}  // namespace vesk::transport
