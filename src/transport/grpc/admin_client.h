// The client of the server's administration service for one repository on one connection: asks the
// server to obliterate one content address. The call has the overload retries, status conversion and
// reconnection of the gRPC client frame; every failure comes back as a transport error for the caller
// to wrap. Shared; several obliterations may run at once from any task.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {

class AdminClient {
 public:
  virtual ~AdminClient() = default;
  // Removes the content at `address` (its hash and the id it was written under) from the server.
  virtual asio::awaitable<storage::TransportResult<void>> obliterate(base::AddressWithId address) = 0;
};

// The administration client over `holder`, authorized for `authorization.repository_id`.
asio::awaitable<std::shared_ptr<AdminClient>> connect_admin_client(SharedGrpcChannel holder,
                                                                   AuthorizationInputs authorization);

}  // namespace vesk::transport::grpc
