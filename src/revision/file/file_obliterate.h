// Removing the content stored under one address for good: from the repository's local content
// store, then, when the repository reaches its server, on the server through the administration
// service. Success means removed locally and removed on the server or no server reachable; one
// obliterate event reports the address and the local store's counts.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<Result<void, error_set::ObliterateError>> obliterate_address(RepositoryRef repository,
                                                                             base::AddressWithId address);

}  // namespace vesk::revision
