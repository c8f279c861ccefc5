#include "revision/commit/dirty_path_list.h"

#include "revision/node/node_flags.h"
#include "revision/state/flagged_paths.h"

namespace vesk::revision {

asio::awaitable<CommitResult<std::vector<std::string>>> collect_unstaged_dirty_paths(StateRef state,
                                                                                    StateRepositoryRef states) {
  // Only dirty nodes are looked at; of those, the ones with an action that was not staged are listed.
  const FlaggedPathChooser choose = [](NodeFlags flags) {
    if ((flags & node_flags::Dirty) == 0) return FlaggedPathChoice{};
    const bool unstaged_action = (flags & node_flags::ActionBits) != 0 && (flags & node_flags::Staged) == 0;
    return FlaggedPathChoice{unstaged_action, dirty_walk_descends(flags)};
  };
  std::vector<std::string> paths;
  auto collected = co_await collect_flagged_paths(std::move(state), std::move(states), kRootNode, std::string(),
                                                  choose, paths);
  VESK_CO_TRY_VOID(into_commit_error(std::move(collected)));
  co_return paths;
}

}  // namespace vesk::revision
