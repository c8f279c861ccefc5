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

// What stands at a path, as far as a replaced entry is concerned: a directory, something else, or
// nothing; a path that cannot be looked at counts as something else, left to the marking, which
// looks again.
enum class StandingKind { Directory, Other, Nothing };

StandingKind standing_at(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) == 0) {
    return S_ISDIR(metadata.st_mode) ? StandingKind::Directory : StandingKind::Other;
  }
  const int error = errno;
  return error == ENOENT || error == ENOTDIR ? StandingKind::Nothing : StandingKind::Other;
}

// The dirty nodes `pick` chooses (the walk descending as a dirty walk does) at whose path `standing`
// now stands on disk.
asio::awaitable<StateResult<std::vector<std::string>>> replaced_paths(StateRef state, StateRepositoryRef states,
                                                                      const RepositoryContext& repository,
                                                                      const FilterPair* filters,
                                                                      bool (*pick)(NodeFlags), StandingKind standing) {
  const std::optional<std::filesystem::path>& root = repository.working_tree_root();
  if (!root) co_return std::vector<std::string>{};
  const FlaggedPathChooser choose = [pick](NodeFlags flags) {
    if ((flags & node_flags::Dirty) == 0) return FlaggedPathChoice{};
    return FlaggedPathChoice{pick(flags), dirty_walk_descends(flags)};
  };
  const FlaggedPathExclusion excluded = ignored_or_out_of_view(filters);
  std::vector<std::string> paths;
  VESK_CO_TRY_VOID(co_await collect_flagged_paths(std::move(state), std::move(states), kRootNode, std::string(),
                                                  choose, paths, excluded));
  if (paths.empty()) co_return paths;
  auto keep_replaced = [&paths, &root, standing] {
    std::erase_if(paths, [&](const std::string& path) { return standing_at(*root / path) != standing; });
  };
  co_await base::run_blocking(std::move(keep_replaced));
  co_return paths;
}

// A file (not a link, which the marking follows) whose deletion is staged.
bool is_staged_file_deletion(NodeFlags flags) {
  return (flags & (node_flags::File | node_flags::Link)) == node_flags::File &&
         has_all(flags, node_flags::StagedDelete);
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
  // The directories staged only for what lies below them that a file has taken the place of: the
  // commit clears their staged marks, and they are marked again as replaced.
  auto looking = replaced_paths(state, states, repository, filters, is_dirty_staged_only_below, StandingKind::Other);
  VESK_CO_TRY(replaced, co_await std::move(looking));
  paths.insert(paths.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
  // The files whose deletion is staged that a directory has taken the place of: the scan gave the
  // directory's entries no nodes, the deletion's mark spoke for them, and the commit takes it out.
  // Marked again, the directory tells what of it the commit left untracked.
  auto finding = replaced_paths(std::move(state), std::move(states), repository, filters, is_staged_file_deletion,
                                StandingKind::Directory);
  VESK_CO_TRY(in_place, co_await std::move(finding));
  paths.insert(paths.end(), std::make_move_iterator(in_place.begin()), std::make_move_iterator(in_place.end()));
  co_return paths;
}

}  // namespace vesk::revision
