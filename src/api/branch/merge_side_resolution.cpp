#include "api/branch/merge_side_resolution.h"

#include <optional>
#include <source_location>
#include <string_view>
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

namespace {

// A pending revert resolved with one side reports its failures as merge errors under a frame that
// names the side; a merge or cherry-pick keeps the staging step's own errors.
std::optional<std::string_view> revert_side_context(revision::PendingMergeKind kind, revision::ResolveSide side) {
  if (kind != revision::PendingMergeKind::Revert) return std::nullopt;
  return side == revision::ResolveSide::Parent ? "resolving revert with mine" : "resolving revert with theirs";
}

template <class E>
CallOutcome side_failure(error_set::Traced<E>&& error, std::optional<std::string_view> revert_context,
                         std::source_location loc = std::source_location::current()) {
  if (revert_context) {
    auto converted = error_set::convert_into<error_set::MergeError>(std::move(error));
    return CallOutcome::from_error(error_set::add_context(std::move(converted), *revert_context, loc));
  }
  auto converted = error_set::convert_into<error_set::StageError>(std::move(error));
  converted.trace.push(error_set::TraceFrame::at(loc));
  return CallOutcome::from_error(converted);
}

}  // namespace

asio::awaitable<CallOutcome> resolve_pending_with_side(revision::RepositoryRef repository,
                                                       std::vector<std::string> paths,
                                                       revision::PendingMergeKind kind, revision::ResolveSide side) {
  const std::optional<std::string_view> revert_context = revert_side_context(kind, side);
  const revision::StateRepositoryRef states = revision::repository_states(repository);
  auto loading = revision::load_staged_or_current(repository, *states);
  auto loaded = co_await std::move(loading);
  if (!loaded && !revert_context) co_return CallOutcome::from_error(loaded.error());
  if (!loaded) co_return side_failure(std::move(loaded.error()), revert_context);
  auto expecting = revision::expect_pending_merge(repository, std::move(*loaded), kind);
  auto pending = co_await std::move(expecting);
  if (!pending) co_return side_failure(std::move(pending.error()), std::nullopt);
  auto resolving = revision::stage_merge_resolution(std::move(repository), std::move(paths), side);
  auto resolved = co_await std::move(resolving);
  if (!resolved && revert_context) co_return side_failure(std::move(resolved.error()), revert_context);
  co_return CallOutcome::from_result(resolved);
}

}  // namespace vesk::api
