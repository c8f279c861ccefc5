// Bringing the content of a newly added link into the working tree: the linked repository's tree
// below the link's directory. Runs on the consumer's task, never in a pass that only stages.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> realize_link_content(RepositoryRef repository, RepoPath path, Node link);

}  // namespace vesk::revision
