/*
 * Parses the texts into repository paths and hands them over in a single marking call, turning its
 * failure into a commit error.
 */
#include "revision/commit/dirty_reapply.h"

#include <utility>

#include "revision/path/resolve.h"
#include "revision/stage/dirty_paths.h"

namespace vesk::revision {

asio::awaitable<CommitResult<void>> reapply_dirty_paths(RepositoryRef repository, std::vector<std::string> paths) {
  std::vector<RepoPath> repo_paths;
  repo_paths.reserve(paths.size());
  for (const std::string& text : paths) {
    auto path = repo_path_from_relative(text);
    if (path) repo_paths.push_back(std::move(*path));
  }
  // Reached with no paths both for an empty list and when no text parsed; either way this succeeds
  // without calling the marking.
  if (repo_paths.empty()) co_return CommitResult<void>{};
  auto marking = dirty_paths(std::move(repository), std::move(repo_paths), false, TrackedDirectories::NamedPathsOnly);
  auto marked_result = co_await std::move(marking);
  auto marked = forward<error_set::CommitError>(std::move(marked_result), "Failed to mark paths dirty");
  if (!marked) co_return std::unexpected(std::move(marked.error()));
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
