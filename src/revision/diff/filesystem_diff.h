// The changes between a revision state and the working tree, for the whole repository or below
// one path, as one list sorted by path. Errors are values of the caller's error set `E`.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/traced.h"
#include "revision/diff/diff_walks.h"

namespace vesk::revision {

namespace detail {
void log_filesystem_diff_start(const std::optional<RepoPath>& path);
void log_filesystem_diff_found(size_t changes);
}  // namespace detail

template <class E>
asio::awaitable<Result<std::vector<NodeChange>, E>> diff_against_filesystem(
    RevisionDiffWalksRef walks, std::shared_ptr<RepositoryContext> repository, StateRef state,
    std::optional<RepoPath> path, ScanOptions options) {
  detail::log_filesystem_diff_start(path);
  std::vector<NodeChange> changes;
  auto scanned = co_await walks->scan_filesystem_deltas(std::move(repository), std::move(state),
                                                        std::move(path), options, changes);
  if (!scanned) {
    co_return std::unexpected(forward<E>(std::move(scanned), "calculating filesystem diff").error());
  }
  detail::log_filesystem_diff_found(changes.size());
  sort_changes_by_path(changes);
  co_return changes;
}

}  // namespace vesk::revision
