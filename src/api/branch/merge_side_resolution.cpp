#include "api/branch/merge_side_resolution.h"

#include <source_location>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/content/state_content_access.h"
#include "revision/merge/conflict_resolution.h"
#include "revision/merge/conflict_unresolve.h"
#include "revision/merge/merge_states.h"

namespace vesk::api {

asio::awaitable<CallOutcome> run_pending_paths_step(OperationCall& call, const VeskStringViewArray& paths,
                                                    PendingPathsStep step) {
  RepositoryOperation operation = [texts = texts_of(paths),
                                   step = std::move(step)](revision::RepositoryRef repository) {
    return step(std::move(repository), texts);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> resolve_pending_paths(revision::RepositoryRef repository, std::vector<std::string> paths,
                                                   revision::PendingMergeKind kind) {
  auto resolving = revision::resolve_merge_conflicts(std::move(repository), std::move(paths), kind);
  auto resolved = co_await std::move(resolving);
  co_return CallOutcome::from_result(resolved);
}

asio::awaitable<CallOutcome> unresolve_pending_paths(revision::RepositoryRef repository,
                                                     std::vector<std::string> paths, revision::PendingMergeKind kind) {
  auto unresolving = revision::unresolve_merge_conflicts(std::move(repository), std::move(paths), kind);
  auto unresolved = co_await std::move(unresolving);
  co_return CallOutcome::from_result(unresolved);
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
  if (resolved || kind != revision::PendingMergeKind::Revert) co_return CallOutcome::from_result(resolved);
  const std::string_view context =
      side == revision::ResolveSide::Parent ? "resolving revert with mine" : "resolving revert with theirs";
  co_return CallOutcome::from_result(forward<error_set::MergeError>(std::move(resolved), context));
}

}  // namespace vesk::api
