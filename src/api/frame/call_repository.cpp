/*
 * Connects a repository with the call that uses it, reading the call's settings from the current
 * execution context. open_repository_for_call belongs at the end of a body, when its stores are
 * finished and its strong reference is given up; select_branch_for_call serves the body's work
 * before that, and connect_repository_task is the job whose result the former waits for.
 */
#include "api/frame/call_repository.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/context/execution_context.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_resolution.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/store_tasks.h"

namespace vesk::api {

asio::awaitable<FinishedRepository> open_repository_for_call(revision::RepositoryRef repository) {
  const auto call = try_current_execution_context();
  {
    // The inner scope destroys the outcome before the stores are finished, so it is not held
    // during the flush. A failed connect only skips the registration.
    revision::ConnectOutcome outcome = co_await revision::get_remote_connection(*repository);
    if (outcome && call != nullptr) {
      (*outcome)->begin_call(repository->repository_id(), std::string(call->call_id()));
    }
  }

  const bool flush = call != nullptr && call->args().record().repository_task_flag != 0;
  auto finishing = revision::finish_call_stores(repository, flush);
  auto flushed = co_await std::move(finishing);
  if (call != nullptr) {
    // Needs the strong reference, so it comes before the reset below; it also runs when the flush
    // failed.
    if (auto linger = call_keep_alive(call->args().record())) revision::keep_stores_alive(*repository, *linger);
  }
  FinishedRepository finished{repository, std::nullopt};
  if (!flushed) finished.flush_failure = CallOutcome::from_error(flushed.error());
  // Drops only this routine's reference: the weak pointer can be locked afterwards only while
  // something else holds the repository.
  repository.reset();
  co_return finished;
}

namespace {

error_set::Traced<error_set::MetadataOpError> invalid_branch_argument(std::string reason) {
  return error_set::new_traced<error_set::MetadataOpError>(error_set::InvalidArguments{std::move(reason)});
}

// A record that neither the local values nor the server know anything of: the empty record that
// resolving an unknown id gives.
bool names_no_branch(const revision::ResolvedBranch& branch) {
  return !branch.local && branch.metadata == base::Address{} && branch.latest == base::Address{};
}

}  // namespace

asio::awaitable<Result<base::Id16, error_set::MetadataOpError>> select_branch_for_call(
    revision::RepositoryRef repository, std::optional<std::string> branch) {
  if (branch && !branch->empty()) {
    const std::string text = *branch;
    auto resolved = co_await revision::resolve_branch(repository, text);
    if (resolved && !names_no_branch(*resolved)) co_return resolved->id;
    // Two answers count as unknown: a lookup that succeeds with an empty record, and a
    // BranchNotFound error. For "dev" both give "branch 'dev' not found". Other errors are
    // converted below and keep their own kind of failure.
    if (resolved || resolved.error().inner.is<error_set::BranchNotFound>()) {
      co_return std::unexpected(invalid_branch_argument(fmt::format("branch '{}' not found", text)));
    }
    co_return std::unexpected(error_set::convert_into<error_set::MetadataOpError>(std::move(resolved.error())));
  }
  auto anchor = co_await revision::load_current_anchor(std::move(repository));
  if (!anchor) co_return std::unexpected(error_set::convert_into<error_set::MetadataOpError>(std::move(anchor.error())));
  if (anchor->branch == base::Id16{}) {
    co_return std::unexpected(invalid_branch_argument("no current branch to operate on; specify --branch"));
  }
  co_return anchor->branch;
}

std::optional<std::chrono::seconds> call_keep_alive(const VeskCommonArgs& common) {
  if (common.periodic_task == 0) return std::nullopt;
  // The interval matters only when the task is on: periodic_task 0 with an interval of 30 still
  // gives none.
  return revision::keep_alive_duration(common.periodic_interval);
}

asio::awaitable<revision::ConnectOutcome> connect_repository_task(revision::ConnectRequest request) {
  uint32_t setting = 0;
  // Read from the task this runs in, so the job must be spawned with the call's context for the
  // option to take effect.
  if (const auto call = try_current_execution_context()) setting = call->args().record().connection_option;
  co_return co_await revision::open_repository_connection(std::move(request), setting);
}

}  // namespace vesk::api
