// Moving the working copy's staged state onto a new current revision after a sync or a switch: the
// paths the old staged state held dirty (and not staged) are marked dirty again on the new revision;
// with none, the staged anchor is cleared. Runs under the repository's write token, after the
// current anchor names the new revision.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> rebase_staged_anchor(RepositoryRef repository);

}  // namespace vesk::revision
