// Obtaining a connection: the cached live one for the URL and identity, or a new one. A new
// connection asks the server's environment service where its services live, settles the identity
// (and that it can authenticate), is registered in the cache and returned while its services still
// connect in the background; callers then wait only for the service group they use.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "transport/connection/connection.h"
#include "transport/connection/endpoint.h"

namespace vesk::transport {

// `repository_id` all zero: no particular repository. `storage_connection_count` is how many
// storage clients a new connection makes, limited to 1..kMaxStorageConnections; neither takes part
// in the cache lookup.
asio::awaitable<TransportResult<SharedConnection>> open_connection(std::string url, std::string identity,
                                                                   base::Id16 repository_id,
                                                                   uint32_t storage_connection_count);

// A connection to another repository on the same server, as the same identity.
asio::awaitable<TransportResult<SharedConnection>> open_connection_for_repository(const Connection& connection,
                                                                                  base::Id16 repository_id);

// The creation step of `open_connection` after a cache miss; `host` is the URL's domain.
asio::awaitable<TransportResult<SharedConnection>> establish_connection(RemoteEndpoint endpoint, std::string identity,
                                                                        base::Id16 repository_id, std::string host,
                                                                        uint32_t storage_connection_count);

}  // namespace vesk::transport
