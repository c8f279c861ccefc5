/*
 * Builds the targets and runs that staging steps share, and answers whether the filters exclude a
 * path.
 */
#include "revision/stage/stage_target.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"

namespace vesk::revision {

StageTarget stage_target_of(RepositoryRef context, StateRef state) {
  // Must come before the context is moved into the result.
  StateRepositoryRef repository = repository_states(context);
  return StageTarget{std::move(context), std::move(repository), std::move(state)};
}

NodeRef stage_node_ref(const StageTarget& target, NodeId node) {
  return NodeRef{static_cast<int32_t>(node), target.repository->repository_id(),
                 revision_state_address(*target.state)};
}

StageRunRef new_stage_run(bool force) {
  // Built in place, because the atomics inside a run can be neither copied nor moved.
  auto run = std::make_shared<StageRun>();
  run->force = force;
  return run;
}

bool stage_path_filtered(const StageRun& run, const RepositoryContext& context, const RepoPath& path) {
  // Force is tested first, so a forced run neither consults the filters nor reports a match.
  if (run.force) return false;
  const FilterPairRef& filters = context.ignore_filter();
  if (filters == nullptr) return false;
  return filter_pair_matches_reported(*filters, path, true, kIgnoreFilterBit | kViewFilterBit);
}

}  // namespace vesk::revision
