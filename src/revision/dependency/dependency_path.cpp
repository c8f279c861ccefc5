/*
 * Turns a file-system path into a node id by finding the working tree's root, converting the path
 * to a repository path and looking that up in the given state.
 */
#include "revision/dependency/dependency_path.h"

#include <utility>

#include "error_set/traced_text.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/node_of_path.h"
#include "revision/path/resolve.h"

namespace vesk::revision {

asio::awaitable<DependencyResult<NodeId>> resolve_dependency_path(RepositoryRef repository, StateRef state,
                                                                  std::string path) {
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<error_set::DependencyError>(
        error_set::InvalidArguments{error_set::traced_to_string(root.error())}));
  }
  // Refers to `path` in the coroutine's own frame, so it is still usable after the await below.
  const auto not_found = [&path] {
    return error_set::new_traced<error_set::DependencyError>(error_set::FileNotFound{path});
  };
  auto converted = repo_path_from_fs_path(root->string(), path);
  if (!converted) co_return std::unexpected(not_found());
  auto finding = node_of_path(std::move(state), repository_states(std::move(repository)), std::string(converted->text()));
  auto found = co_await std::move(finding);
  // The result has two layers: the outer is empty when the lookup failed, the inner when no node
  // matches.
  if (!found || !*found) co_return std::unexpected(not_found());
  co_return **found;
}

}  // namespace vesk::revision
