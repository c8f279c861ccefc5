// Bringing the working-tree files below a link path from one revision of the linked repository to
// another: the difference between the two revisions below the link's mounted directory, moved onto
// the link path, checked against the working tree (files changed locally keep their local content)
// and written. The host's revision state is not touched; the caller records the new revision.
// Runs in the caller's task; the checks and the writing fan out on their own and are awaited.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/link/link_errors.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LinkSyncRequest {
  RepositoryRef linked;            // the linked repository
  RepoPath link_path;              // where the link is mounted in the host
  NodeId target_node = kNoNode;    // the mounted directory, in the linked state at `old_revision`
                                   // (at `new_revision` when that is the zero address)
  base::Address old_revision;      // what the working tree shows now; zero: nothing
  base::Address new_revision;      // what it is to show
};

// Files already written stay written when a later step fails.
asio::awaitable<LinkResult<void>> sync_link(RepositoryRef repository, LinkSyncRequest request);

}  // namespace vesk::revision
