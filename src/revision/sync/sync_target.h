// Which revision a sync brings the working copy to: the caller's revision, or one of the branch's
// local and remote latest revisions judged by the head status, the force switch and where the two
// histories meet; and, for a target taken from the server while the branch had unpushed revisions,
// whether the current revision already lies in the target's history. Reads only; failures to read
// a head, the head status or the server count as "none". Runs in the caller's task.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/realize_checks.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

struct SyncTarget {
  base::Address revision;
  bool from_remote = false;     // the target is the server's latest
  bool head_status = false;     // the local latest was not known to be on the server
  base::Address local_latest;   // all zero: none
  base::Address remote_latest;  // all zero: none (or offline)
};

// `current` is the working copy's revision. `NoRemote` when the branch has neither latest.
asio::awaitable<RealizeResult<SyncTarget>> choose_sync_target(RepositoryRef repository, base::Address current,
                                                              base::Id16 branch, const SyncOptions& options);

// True when `current` (or a merge of it) is found walking back from `target` along first parents,
// before the revision numbers drop below the current one's; a failed walk counts as not found.
asio::awaitable<bool> target_contains_current(RepositoryRef repository, base::Id16 branch, base::Address target,
                                              const State& current);

}  // namespace vesk::revision
