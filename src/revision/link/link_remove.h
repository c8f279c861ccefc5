// Taking a link out of the working copy: its directory leaves the working tree, its node is staged
// for deletion (a link only staged for addition is discarded instead, leaving an empty directory),
// its entry leaves the staged state's link list, and the staged state and anchor are stored before
// event 118 (action removed) reaches the caller. The linked repository is not touched. Needs the
// repository's write token; the working tree changes before the state does.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<LinkResult<void>> remove_link(RepositoryRef repository, RepoPath link_path);

}  // namespace vesk::revision
