/*
 * Turns the caller's path text into RepoPath values one entry at a time, and the first refusal
 * ends the call with that error and no partial list. The two coroutines look up the working-tree
 * root only when a path was given and pass the outcome on as an optional, so the awaited revision
 * call starts only after the given paths have been converted.
 */
#include "api/frame/path_arguments.h"

#include <optional>

#include "revision/path/resolve.h"
#include "revision/repository/verify_state.h"

namespace vesk::api {

revision::PathResult<std::vector<revision::RepoPath>> convert_string_array_to_records(
    std::string_view root, const VeskStringViewArray& paths) {
  std::vector<revision::RepoPath> converted;
  // A null data pointer gives an empty list whatever len says, so the loop never indexes it.
  if (paths.data == nullptr) return converted;
  converted.reserve(paths.len);
  for (size_t i = 0; i < paths.len; ++i) {
    const VeskStringView& entry = paths.data[i];
    // With len 0 the ptr is not read and may be null; the empty text is still converted, so entry
    // i keeps position i in the result.
    const std::string_view text = entry.len == 0 ? std::string_view() : std::string_view(entry.ptr, entry.len);
    auto path = revision::repo_path_from_fs_path(root, text);
    if (!path) return std::unexpected(std::move(path.error()));
    converted.push_back(std::move(*path));
  }
  return converted;
}

asio::awaitable<Result<void, error_set::CallError>> verify_state_with_path(revision::RepositoryRef repository,
                                                                           std::string path, bool heal) {
  // Stays nullopt for an empty path, and then a context without a working tree is not refused
  // here.
  std::optional<revision::RepoPath> below;
  if (!path.empty()) {
    auto root = revision::working_tree_path(*repository);
    if (!root) {
      co_return std::unexpected(error_set::new_traced<error_set::CallError>(
          error_set::InvalidArguments{"repository context has no working-tree path"}));
    }
    auto converted = forward<error_set::CallError>(revision::repo_path_from_fs_path(root->string(), path),
                                                   "Invalid repository path");
    if (!converted) co_return std::unexpected(std::move(converted.error()));
    below = std::move(*converted);
  }
  co_return co_await revision::verify_repository_state(std::move(repository), std::move(below), heal);
}

asio::awaitable<Result<void, error_set::RepositoryStatusError>> status_with_user_paths(
    revision::RepositoryRef repository, revision::RepositoryStatusOptions options, std::vector<std::string> paths) {
  std::optional<std::vector<revision::RepoPath>> below;
  if (!paths.empty()) {
    auto root = revision::working_tree_path(*repository);
    if (!root) {
      co_return std::unexpected(error_set::new_traced<error_set::RepositoryStatusError>(
          error_set::InvalidArguments{"repository context has no working-tree path"}));
    }
    std::vector<revision::RepoPath> converted;
    converted.reserve(paths.size());
    for (const std::string& path : paths) {
      auto one = forward<error_set::RepositoryStatusError>(revision::repo_path_from_fs_path(root->string(), path),
                                                           "converting user paths");
      if (!one) co_return std::unexpected(std::move(one.error()));
      converted.push_back(std::move(*one));
    }
    // Assigned only after the whole loop: of two paths with the second refused, nothing reaches
    // the status call.
    below = std::move(converted);
  }
  co_return co_await revision::repository_status(std::move(repository), std::move(below), options);
}

}  // namespace vesk::api
