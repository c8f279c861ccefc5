#include "revision/commit/dirty_path_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/blocking.h"
#include "revision/content/call_settings.h"
#include "revision/state/flagged_paths.h"

namespace vesk::revision {
namespace {

// Whether something other than a directory stands at `path`; a path that cannot be looked at is
// left to the marking, which looks again.
bool replaced_by_other_kind(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) == 0) return !S_ISDIR(metadata.st_mode);
  const int error = errno;
  return error != ENOENT && error != ENOTDIR;
}

// The directories staged only for what lies below them that a file has taken the place of: the
// commit clears their staged marks, and they are marked again as replaced.
asio::awaitable<StateResult<std::vector<std::string>>> replaced_staged_directories(
    StateRef state, StateRepositoryRef states, const RepositoryContext& repository, const FilterPair* filters) {
  const std::optional<std::filesystem::path>& root = repository.working_tree_root();
  if (!root) co_return std::vector<std::string>{};
  const FlaggedPathChooser choose = [](NodeFlags flags) {
    if ((flags & node_flags::Dirty) == 0) return FlaggedPathChoice{};
    return FlaggedPathChoice{is_dirty_staged_only_below(flags), dirty_walk_descends(flags)};
  };
  const FlaggedPathExclusion excluded = ignored_or_out_of_view(filters);
  std::vector<std::string> paths;
  VESK_CO_TRY_VOID(co_await collect_flagged_paths(std::move(state), std::move(states), kRootNode, std::string(),
                                                  choose, paths, excluded));
  if (paths.empty()) co_return paths;
  auto keep_replaced = [&paths, &root] {
    std::erase_if(paths, [&root](const std::string& path) { return !replaced_by_other_kind(*root / path); });
  };
  co_await base::run_blocking(std::move(keep_replaced));
  co_return paths;
}

}  // namespace

asio::awaitable<StateResult<std::vector<std::string>>> collect_repository_dirty_paths(
    StateRef state, StateRepositoryRef states, const RepositoryContext& repository, StagedDirtyPaths staged) {
  const std::optional<CallSettings> settings = current_call_settings();
  const bool filters_disabled = settings && settings->filters_disabled;
  const FilterPair* filters = filters_disabled ? nullptr : repository.ignore_filter().get();
  auto collecting = collect_dirty_paths(state, states, staged == StagedDirtyPaths::Skip, filters);
  VESK_CO_TRY(paths, co_await std::move(collecting));
  if (staged == StagedDirtyPaths::Keep) co_return paths;
  auto looking = replaced_staged_directories(std::move(state), std::move(states), repository, filters);
  VESK_CO_TRY(replaced, co_await std::move(looking));
  paths.insert(paths.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
  co_return paths;
}

}  // namespace vesk::revision
