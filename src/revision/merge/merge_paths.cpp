/*
 * Turns the repository's working-tree path and a user's path text into the forms the merge code
 * works with; the two functions keep no state, and the second takes the root that the first
 * returns.
 */
#include "revision/merge/merge_paths.h"

#include <string>
#include <utility>

#include "base/log/log.h"
#include "revision/path/resolve.h"

namespace vesk::revision {

MergeResult<std::filesystem::path> merge_working_root(const RepositoryContext& repository) {
  auto root = working_tree_path(repository);
  if (root) return std::move(*root);
  std::string reason;
  // The original error survives only as text inside InvalidArguments.
  error_set::write_display(reason, root.error());
  return std::unexpected(error_set::new_traced<error_set::MergeError>(error_set::InvalidArguments{std::move(reason)}));
}

std::optional<RepoPath> user_repo_path(const std::filesystem::path& root, std::string_view user_path) {
  auto converted = repo_path_from_fs_path(root.string(), user_path);
  // The reason for a failed conversion is dropped; the caller sees only none.
  if (!converted) return std::nullopt;
  VESK_LOG_DEBUG(kBranchMergeTarget, "User path [{}] transformed to relative path [{}] in repository {}", user_path,
                 converted->text(), root.string());
  return std::move(*converted);
}

}  // namespace vesk::revision
