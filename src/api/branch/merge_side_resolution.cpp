#include "api/branch/merge_side_resolution.h"

#include <source_location>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/merge/conflict_resolution.h"
#include "revision/merge/conflict_unresolve.h"
#include "revision/merge/merge_states.h"

namespace vesk::api {

asio::awaitable<CallOutcome> resolve_pending_paths(revision::RepositoryRef repository, std::vector<std::string> paths,
                                                   revision::PendingMergeKind kind) {
  auto resolving = revision::resolve_merge_conflicts(std::move(repository), std::move(paths), kind);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return CallOutcome::from_error(resolved.error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> unresolve_pending_paths(revision::RepositoryRef repository,
                                                     std::vector<std::string> paths, revision::PendingMergeKind kind) {
  auto unresolving = revision::unresolve_merge_conflicts(std::move(repository), std::move(paths), kind);
  auto unresolved = co_await std::move(unresolving);
  if (!unresolved) co_return CallOutcome::from_error(unresolved.error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> resolve_pending_with_side(revision::RepositoryRef repository,
                                                       std::vector<std::string> paths,
                                                       revision::PendingMergeKind kind, revision::ResolveSide side) {
  const revision::StateRepositoryRef states = revision::repository_states(repository);
  auto loading = revision::load_staged_or_current(repository, *states);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return CallOutcome::from_error(loaded.error());
  auto expecting = revision::expect_pending_merge(repository, std::move(*loaded), kind);
  auto pending = co_await std::move(expecting);
  if (!pending) {
    auto converted = error_set::convert_into<error_set::StageError>(std::move(pending.error()));
    converted.trace.push(error_set::TraceFrame::at(std::source_location::current()));
    co_return CallOutcome::from_error(converted);
  }
  auto resolving = revision::stage_merge_resolution(std::move(repository), std::move(paths), side);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return CallOutcome::from_error(resolved.error());
  co_return CallOutcome::success();
}

}  // namespace vesk::api
