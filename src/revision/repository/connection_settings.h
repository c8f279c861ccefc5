// What a connection may know and keep beyond the services it reaches: the query batch limit the
// server's environment names, and the table in which it keeps the storage sessions of its calls. A
// connection that has these implements `ConnectionSettings` beside `RemoteConnection`; for any other
// the server names no limit and there is no table to empty. Safe from any task.
#pragma once

#include <cstdint>
#include <optional>

#include "revision/repository/remote_connection.h"

namespace vesk::revision {

class ConnectionSettings {
 public:
  virtual ~ConnectionSettings() = default;
  // The most addresses the server takes in one fragment query; none when the server named no limit.
  virtual std::optional<uint64_t> max_query_batch() const = 0;
  // Drops every storage session the connection keeps, for any call, so that the next start makes new
  // ones. Never blocks or fails.
  virtual void clear_sessions() = 0;
};

// The connection's query batch limit; none for a connection without settings.
std::optional<uint64_t> connection_query_batch(const RemoteConnection& connection);

// Empties the connection's session table; nothing for a connection without one.
void clear_connection_sessions(RemoteConnection& connection);

}  // namespace vesk::revision
