// Where one staging step works and what every step of one staging run shares. A target is the
// repository context, its state handle and the staged state being changed; a run holds the
// counters, the optional link map, the paths the directory walk leaves alone and the call's force
// switch. Targets are plain values; a run is shared by every task of the staging call.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "base/runtime/async_mutex.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/stage_records.h"
#include "revision/state/node_ref.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct StageTarget {
  RepositoryRef context;
  StateRepositoryRef repository;
  StateRef state;
};

// The target of `context`'s own staged state.
StageTarget stage_target_of(RepositoryRef context, StateRef state);

// The reference of `node` in the target's repository and state.
NodeRef stage_node_ref(const StageTarget& target, NodeId node);

struct StageRun {
  StageCounters counters;
  std::shared_ptr<LinkParentMap> link_map;  // none: the run may not enter linked repositories
  std::optional<std::vector<RepoPath>> excluded_paths;
  bool force = false;  // skip the filters and stage again what is staged already
  // Set once a walk took out of the staged state an addition whose path is gone, or undid a staged
  // deletion whose entry is back: the state changed although no change was staged.
  std::atomic<bool> changed_without_staging{false};
  // Held while an addition is taken out: two take-outs of neighbouring children of one directory,
  // each relinking the chain around its node, must not run at once.
  base::AsyncMutex take_outs;
};

using StageRunRef = std::shared_ptr<StageRun>;

// A fresh run with zeroed counters and no link map.
StageRunRef new_stage_run(bool force);

// Whether the filter pair of `context` excludes `path` (both filters, as a directory), reporting a
// match to the caller; never when the run is forced or the context has no filters.
bool stage_path_filtered(const StageRun& run, const RepositoryContext& context, const RepoPath& path);

}  // namespace vesk::revision
