// The whole commit of a repository: the staged state becomes a new revision, the branch head and
// anchors move to it, the working tree's dirty tracking and a merge's carried paths survive it, and
// every pending layer is committed after it. A layer-scoped form commits one layer repository.
// The caller holds the repository's write token for the whole call.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_request.h"
#include "revision/commit/revision_metadata.h"

namespace vesk::revision {

// The address of the committed revision (the current one when only layers were committed).
asio::awaitable<CommitResult<base::Address>> commit_staged_revision(CommitRequest request, MetadataArrays arrays);

// `commit_staged_revision` without caller metadata keys.
asio::awaitable<CommitResult<base::Address>> commit_with_arrays(CommitRequest request);

}  // namespace vesk::revision
