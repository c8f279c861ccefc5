// Looking a repository up in a server's catalogue by the reference a caller gave: its name, or
// its id written as 32 hexadecimal digits. Clone and link add resolve what the caller typed here.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/repository/create_repository.h"

namespace vesk::revision {

// The catalogue's record for `reference`, asked by name first. When the server knows no such name
// and the reference reads as 32 hexadecimal digits, the same server is asked again by that id. Any
// other failure, and the failure of the second question, is returned unchanged.
asio::awaitable<storage::TransportResult<FoundServerRepository>> find_server_repository(RepositoryServer& server,
                                                                                          std::string reference);

}  // namespace vesk::revision
