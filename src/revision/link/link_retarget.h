// Moving one link to another revision of its linked repository inside a larger operation (a merge
// or its abort): the files below the link path are brought to the new revision, the link node is
// staged again at it, and the link's entry records the new revision and branch. The staged state
// is changed in memory only; the caller stores it with the rest of its work. Needs the repository's
// write token, held by the caller.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/link/found_link.h"
#include "revision/link/link_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Stages the link node at `path` of `staged` as `record` pinned to `revision` (the view filter
// applies, as when the link was added); a path the filter leaves out is refused, since the link's
// entry must not move without its node. Returns the staged node.
asio::awaitable<LinkResult<NodeId>> stage_link_node(const RepositoryRef& repository, const StateRef& staged,
                                                    const RepoPath& path, Node record, const base::Address& revision);

// Whether the files below the link path are brought to the new revision or left as they are (an
// abort that leaves the linked repositories' working trees alone).
enum class LinkFiles { Follow, Leave };

// `link.entry.signature` is the revision the working tree shows below `link_path`. The directory the
// link mounts must exist in `new_revision` (`InvalidPath` otherwise, before any file is written).
// When a step after the files were written fails, the working tree shows the new revision while the
// staged state still names the old one; moving the link back with this same call mends that.
asio::awaitable<LinkResult<void>> stage_link_update(RepositoryRef repository, StateRef staged, FoundLink link,
                                                    RepoPath link_path, base::Address new_revision,
                                                    base::Id16 new_branch, LinkFiles files = LinkFiles::Follow);

}  // namespace vesk::revision
