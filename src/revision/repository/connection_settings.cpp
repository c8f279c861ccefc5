/*
 * Finds a connection's optional settings with a dynamic_cast across to ConnectionSettings, which
 * does not derive from RemoteConnection; a null result means it has none.
 */
#include "revision/repository/connection_settings.h"

namespace vesk::revision {

std::optional<uint64_t> connection_query_batch(const RemoteConnection& connection) {
  const auto* settings = dynamic_cast<const ConnectionSettings*>(&connection);
  return settings ? settings->max_query_batch() : std::nullopt;
}

void clear_connection_sessions(RemoteConnection& connection) {
  if (auto* settings = dynamic_cast<ConnectionSettings*>(&connection)) settings->clear_sessions();
}

}  // namespace vesk::revision
