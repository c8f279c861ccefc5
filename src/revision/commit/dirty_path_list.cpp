#include "revision/commit/dirty_path_list.h"

#include "revision/content/call_settings.h"
#include "revision/state/flagged_paths.h"

namespace vesk::revision {

asio::awaitable<StateResult<std::vector<std::string>>> collect_repository_dirty_paths(
    StateRef state, StateRepositoryRef states, const RepositoryContext& repository, StagedDirtyPaths staged) {
  const std::optional<CallSettings> settings = current_call_settings();
  const bool filters_disabled = settings && settings->filters_disabled;
  const FilterPair* filters = filters_disabled ? nullptr : repository.ignore_filter().get();
  co_return co_await collect_dirty_paths(std::move(state), std::move(states), staged == StagedDirtyPaths::Skip,
                                         filters);
}

}  // namespace vesk::revision
