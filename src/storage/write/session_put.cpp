/*
 * Puts one fragment through a remote session: the session is obtained first, and a failure to get
 * one is returned before any put is tried.
 */
#include "storage/storage_client.h"

namespace vesk::storage {

Task<TransportResult<void>> session_put(RemoteSessionSource& remote, AddressWithId address,
                                        Fragment header, SharedBytes payload) {
  auto session = co_await remote.get_or_populate_session();
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return co_await session->client->put(session->session_id, address, header, std::move(payload));
}

}  // namespace vesk::storage
