// The process-wide registry of live connections, keyed by (URL serialisation, identity); texts
// that differ only in case are different keys. Nothing expires by time: an entry leaves when its
// connection is marked failed, when an exact lookup finds it failed, or at shutdown. One mutex
// guards the map, held for the map work alone.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "transport/connection/connection.h"

namespace vesk::transport {

// With an identity: the entry of exactly that key, unless its connection failed (the entry is then
// removed). Without one: the first entry of the URL whose connection did not fail, whatever its
// identity; failed entries are skipped and stay.
SharedConnection find_cached_connection(std::string_view url, std::string_view identity);

// Inserts or replaces the key's entry.
void insert_cached_connection(std::string url, std::string identity, SharedConnection connection);

// Removes every entry that holds this very connection.
void evict_cached_connection(const Connection& connection);

// True while the cache holds any connection.
bool connections_cached();

// The library's shutdown: empties the cache, then closes each connection it held and the storage
// clients of its pool, one after the other.
asio::awaitable<void> drain_connection_cache();

}  // namespace vesk::transport
