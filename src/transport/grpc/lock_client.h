// The client of the server's lock service for one repository on one connection: takes locks (for
// the caller, or in the name of a given owner), releases them, reports the locks on given resources
// and searches the locks of a branch, an owner or a path. Every operation is one unary call with the
// overload retries, status conversion and reconnection of the gRPC client frame; the answers are
// passed on as the server lists them. Shared; any number of operations may run at once from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {

// One lockable resource as callers name it and as `unlock` reports it.
struct LockResource {
  std::string description;
  base::Id16 branch;
  base::Address hash;
  friend bool operator==(const LockResource&, const LockResource&) = default;
};

// One lock as the server reports it. Short ids and hashes on the wire read as all zero.
struct LockInfo {
  std::string description;
  base::Id16 branch;
  base::Address hash;
  std::string owner;
  // Milliseconds since the Unix epoch; 0 when the server sent no time.
  uint64_t locked_at_ms = 0;
  friend bool operator==(const LockInfo&, const LockInfo&) = default;
};

class LockClient {
 public:
  virtual ~LockClient() = default;

  // Takes the locks; with an `owner` (even an empty one) in that owner's name.
  virtual asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> lock(
      std::vector<LockResource> resources, std::optional<std::string> owner) = 0;
  // The locks matching every filter that is given.
  virtual asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> query(
      std::optional<base::Id16> branch, std::optional<std::string> owner, std::optional<std::string> path) = 0;
  // The locks held on the resources.
  virtual asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> status(
      std::vector<LockResource> resources) = 0;
  // Releases the locks; the resources the server says it released.
  virtual asio::awaitable<storage::TransportResult<std::vector<LockResource>>> unlock(
      std::vector<LockResource> resources) = 0;
};

// The lock client over `holder`, authorized for `authorization.repository_id`.
asio::awaitable<std::shared_ptr<LockClient>> connect_lock_client(SharedGrpcChannel holder,
                                                                 AuthorizationInputs authorization);

}  // namespace vesk::transport::grpc
