/*
 * Resolves a reference with one question to the server, or two when a 32-character name is not
 * found.
 */
#include "revision/repository/server_repository_lookup.h"

#include <utility>

namespace vesk::revision {

asio::awaitable<storage::TransportResult<FoundServerRepository>> find_server_repository(RepositoryServer& server,
                                                                                          std::string reference) {
  const std::string name = reference;
  auto by_name = server.find_repository(std::move(reference));
  auto found = co_await std::move(by_name);
  // The name's answer wins, even for a name that looks like an id.
  if (found || !found.error().inner.is<error_set::NotFound>() || name.size() != 32) co_return std::move(found);
  auto id = base::parse_id16_hex(name);
  // Not hexadecimal after all: the first not-found answer stands.
  if (!id) co_return std::move(found);
  auto by_id = server.find_repository_by_id(*id);
  co_return co_await std::move(by_id);
}

}  // namespace vesk::revision
