// Listing the links of a working copy: one event 119 per entry of the staged state's link list (the
// current state's when nothing is staged), in list order. Reads only; entries are taken one after
// the other, and the first failing entry ends the listing after the events of those before it.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<LinkResult<void>> list_links(RepositoryRef repository);

}  // namespace vesk::revision
