// Merging a branch into a repository that mounts linked repositories: each link that follows the
// branch is merged inside its linked repository, one after another, with the list of links merged
// so far kept in the host's staged state after each (so that a run that stopped, or one that left
// conflicts, can be started again and goes on with the links not yet merged). When every link
// merged cleanly the host itself is merged, the links are moved to their merged revisions and the
// merge is committed unless asked not to; when a link merge conflicts the host is left unmerged,
// the links are moved and their conflicts written into the working tree below them. Every link's
// merge is computed before any is applied, so that one that would reach a repository linked inside
// its linked repository refuses the run before anything is written. Runs under the repository's
// write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/merge/merge_start.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct LinkMergeRequest {
  std::string message;  // for the commit that concludes a clean merge
  bool no_commit = false;
  base::Id16 source_branch;
  base::Id16 current_branch;
  bool dry_run = false;  // only merges: records, moves, writes and commits nothing afterwards
  // The host's dirty-tracking carry, recorded before the run's first write to the host.
  std::optional<MergeDirtyTrackingCarry> carry;
};

// `staged` is the host's staged state of a run to resume, none for a fresh run. The result names
// the staged state the run ends with (conflicts are recorded in it), or the committed revision.
asio::awaitable<MergeResult<PreparedMerge>> merge_links(RepositoryRef repository, StateRef current,
                                                        LinkMergeRequest request, std::optional<StateRef> staged);

}  // namespace vesk::revision
