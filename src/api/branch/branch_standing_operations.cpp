// Protect, unprotect and archive: the operations on a branch's standing. Archive goes on after a
// partial failure, reporting each one to the caller as an error event, and fails at the end only
// when the branch's local records were left in place.
#include <utility>

#include "api/branch/branch_operations.h"
#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_archive.h"
#include "revision/branch/branch_protection.h"
#include "revision/branch/branch_resolution.h"
#include "revision/repository/remote_connect.h"

namespace vesk::api {
namespace {

using error_set::BranchError;
using revision::RepositoryRef;

constexpr std::string_view kBranchTarget = "vesk::branch";

// An error event whose code follows the archive's table of its error kinds.
void report_archive_failure(const error_set::Traced<BranchError>& error) {
  std::string text;
  error_set::write_display(text, error);
  relay_report_error_text(current_execution_context()->relay(), text,
                          branch_archive_error_code(error.inner.variant_index()));
}

asio::awaitable<bool> is_current_branch(const RepositoryRef& repository, const base::Id16& branch) {
  auto anchor = co_await revision::load_current_anchor(repository);
  co_return anchor && anchor->branch == branch;
}

void refuse_current_branch(const base::Id16& branch) {
  VESK_LOG_ERROR(kBranchTarget, "Cannot archive the current branch");
  report_archive_failure(error_set::new_traced<BranchError>(error_set::DeleteCurrent{base::id16_to_hex_string(branch)}));
}

// Removes the local records; false when that failed (the failure was reported).
asio::awaitable<bool> archive_locally(const RepositoryRef& repository, const base::Id16& branch) {
  VESK_LOG_DEBUG(kBranchTarget, "Attempt archive of local branch");
  auto removed = co_await revision::remove_branch_records(repository, branch);
  if (!removed) report_archive_failure(removed.error());
  co_return removed.has_value();
}

asio::awaitable<void> archive_on_server(const RepositoryRef& repository, const base::Id16& branch) {
  auto connection = co_await revision::get_remote_connection(*repository);
  if (!connection) co_return;
  VESK_LOG_DEBUG(kBranchTarget, "Attempt archive of remote branch");
  auto deleting = revision::delete_remote_branch(std::move(*connection), repository->repository_id(), branch);
  auto deleted = co_await std::move(deleting);
  if (!deleted) report_archive_failure(deleted.error());
}

}  // namespace

asio::awaitable<CallOutcome> change_branch_protection(RepositoryRef repository, std::string branch, bool protect) {
  auto changing = revision::protect_branch_by_text(std::move(repository), std::move(branch), protect);
  auto changed = co_await std::move(changing);
  co_return CallOutcome::from_result(changed);
}

asio::awaitable<CallOutcome> archive_branch(RepositoryRef repository, std::string branch) {
  auto resolving = revision::resolve_branch(repository, std::move(branch));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return CallOutcome::from_error(resolved.error());
  const base::Id16 id = resolved->id;
  const bool current = co_await is_current_branch(repository, id);
  bool removed = false;
  if (current) {
    refuse_current_branch(id);
  } else {
    removed = co_await archive_locally(repository, id);
  }
  if (!current && !revision::running_call_location().local_only) co_await archive_on_server(repository, id);
  if (!removed) co_return CallOutcome::from_error(revision::branch_id_not_found(id));
  co_return CallOutcome::success();
}

}  // namespace vesk::api
