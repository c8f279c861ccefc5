// Storing the changed states of repositories linked from inside other linked repositories, after a
// stage or unstage call changed files there: the innermost first, each stored as its repository's
// staged state on the revision its link held, with the link node in the enclosing linked state
// re-pointed at it and marked staged, and the enclosing repository flagged as changed so that it
// is stored in its turn. Links held by the caller's own repository are left to the caller.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/stage_records.h"

namespace vesk::revision {

// Whether `entry` is a link inside a linked repository rather than one of `host`'s own links.
bool is_nested_link(const LinkParentEntry& entry, const RepositoryContext& host);

// A chain of links deeper than the lookups allow, or one that leads back into itself, fails.
asio::awaitable<LinkResult<void>> store_nested_link_parents(RepositoryRef host, LinkParentMap& links);

}  // namespace vesk::revision
