#include "api/link/link_operations.h"

#include <utility>

#include "revision/link/link_list.h"
#include "revision/link/link_remove.h"
#include "revision/path/resolve.h"

namespace vesk::api {
using error_set::LinkError;

revision::LinkResult<revision::RepoPath> link_repo_path(const revision::RepositoryContext& repository,
                                                        const std::string& link_path) {
  if (!repository.working_tree_root()) {
    return std::unexpected(
        error_set::new_traced<LinkError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  const std::string root = repository.working_tree_root()->string();
  return forward<LinkError>(revision::repo_path_from_fs_path(root, link_path), "resolving link path");
}

asio::awaitable<CallOutcome> list_repository_links(revision::RepositoryRef repository) {
  auto listing = revision::list_links(std::move(repository));
  auto listed = co_await std::move(listing);
  co_return CallOutcome::from_result(listed);
}

asio::awaitable<CallOutcome> remove_repository_link(revision::RepositoryRef repository, std::string link_path) {
  auto path = link_repo_path(*repository, link_path);
  if (!path) co_return CallOutcome::from_error(path.error());
  auto removing = revision::remove_link(std::move(repository), std::move(*path));
  auto removed = co_await std::move(removing);
  co_return CallOutcome::from_result(removed);
}

}  // namespace vesk::api
