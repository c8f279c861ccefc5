// The working-tree root as the repository's file-system provider sees it, for the steps of sync,
// restore and merge that write or compare working-tree files. A repository opened without a working
// tree has no root: the step is then not run. Runs inside the caller's task.
#pragma once

#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The provider with a root, or `Internal` "Failed during internal filesystem operation".
RealizeResult<std::shared_ptr<const FilesystemProvider>> filesystem_root(const RepositoryContext& repository);

// Runs `step(provider)` with the repository's root; the step's result passes unchanged, without a
// frame of its own.
template <class Step>
auto run_with_filesystem_root(const RepositoryContext& repository, Step step)
    -> decltype(step(std::shared_ptr<const FilesystemProvider>{})) {
  auto root = filesystem_root(repository);
  if (!root) co_return std::unexpected(std::move(root.error()));
  co_return co_await step(std::move(*root));
}

}  // namespace vesk::revision
