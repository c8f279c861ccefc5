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

// What stands at a path, as far as a replaced entry is concerned: a directory, something else,
// nothing, or what cannot be looked at.
enum class StandingKind { Directory, Other, Nothing, Unreadable };

StandingKind standing_at(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) == 0) {
    return S_ISDIR(metadata.st_mode) ? StandingKind::Directory : StandingKind::Other;
  }
  const int error = errno;
  return error == ENOENT || error == ENOTDIR ? StandingKind::Nothing : StandingKind::Unreadable;
}

// A file (not a link, which the marking follows) whose deletion is staged.
bool is_staged_file_deletion(NodeFlags flags) {
  return (flags & (node_flags::File | node_flags::Link)) == node_flags::File &&
         has_all(flags, node_flags::StagedDelete);
}

// The dirty nodes that an entry of the other kind has taken the place of on disk, found in one walk
// that descends as a dirty walk does:
// - directories staged only for what lies below them, or staged as new directories, where a file
//   now stands: the commit clears their staged marks (and writes a new directory into the
//   revision), and they are marked again as replaced;
// - files whose deletion is staged where a directory now stands: the scan gave the directory's
//   entries no nodes, the deletion's mark spoke for them, and the commit takes it out; marked again,
//   the directory tells what of it the commit left untracked.
asio::awaitable<StateResult<std::vector<std::string>>> replaced_paths(StateRef state, StateRepositoryRef states,
                                                                      const RepositoryContext& repository,
                                                                      const FilterPair* filters) {
  const std::optional<std::filesystem::path>& root = repository.working_tree_root();
  if (!root) co_return std::vector<std::string>{};
  const FlaggedPathChooser choose = [](NodeFlags flags) {
    if ((flags & node_flags::Dirty) == 0) return FlaggedPathChoice{};
    const bool list =
        is_dirty_staged_only_below(flags) || is_staged_directory_addition(flags) || is_staged_file_deletion(flags);
    return FlaggedPathChoice{list, dirty_walk_descends(flags)};
  };
  const FlaggedPathExclusion excluded = ignored_or_out_of_view(filters);
  std::vector<std::string> paths;
  std::vector<NodeFlags> flags;
  VESK_CO_TRY_VOID(co_await collect_flagged_paths(std::move(state), std::move(states), kRootNode, std::string(),
                                                  choose, paths, excluded, &flags));
  if (paths.empty()) co_return paths;
  std::vector<std::string> replaced;
  // A path that cannot be looked at is kept too, left to the marking, which looks again.
  auto keep_replaced = [&paths, &flags, &replaced, &root] {
    for (size_t i = 0; i < paths.size(); ++i) {
      const StandingKind wanted = is_staged_file_deletion(flags[i]) ? StandingKind::Directory : StandingKind::Other;
      const StandingKind found = standing_at(*root / paths[i]);
      if (found == wanted || found == StandingKind::Unreadable) replaced.push_back(std::move(paths[i]));
    }
  };
  co_await base::run_blocking(std::move(keep_replaced));
  co_return replaced;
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
  auto looking = replaced_paths(std::move(state), std::move(states), repository, filters);
  VESK_CO_TRY(replaced, co_await std::move(looking));
  paths.insert(paths.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
  co_return paths;
}

}  // namespace vesk::revision
