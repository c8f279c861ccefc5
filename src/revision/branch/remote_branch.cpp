/*
 * Looks up one branch by id on the server: both entry points first obtain a revision client for
 * the repository, then ask it for the branch record. They differ in what they return and in how
 * they treat a failed lookup: one sorts the failure by kind, the other reports each as a branch
 * that was not found. A failure to get the client is reported the same way by both.
 */
#include "revision/branch/remote_branch.h"

#include <utility>

#include "error_set/messages/context.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;
using error_set::ErrorKind;

// A failed lookup by id in the branch set: the context first, then `Internal` stays `Internal`,
// `NotFound` becomes the branch's own `BranchNotFound`, any other kind stays with the context again.
BranchFailure lookup_failure(error_set::Traced<error_set::TransportError> error, const base::Id16& branch) {
  // Read before the error is moved into the added context; the choices below depend on the
  // original kind.
  const ErrorKind kind = error.inner.kind();
  error = error_set::add_context(std::move(error), kFailedToGetInformationFromRemote);
  if (kind == ErrorKind::Internal) return error_set::convert_into<BranchError>(std::move(error));
  if (kind == ErrorKind::NotFound) return branch_id_not_found(branch);
  return error_set::forward_failure<BranchError>(std::move(error), kFailedToGetInformationFromRemote,
                                                 std::source_location::current());
}

// Takes the connection by reference, which is sound because both callers await it at once while
// holding their own copy.
asio::awaitable<BranchResult<RevisionClientRef>> connect_revision_service(const RemoteConnectionRef& connection,
                                                                          base::Id16 repository_id) {
  auto client = co_await connection->revision_client(repository_id);
  co_return forward<BranchError>(std::move(client),
                                 error_set::msg::branch::kFailedToConnectToRemoteRevisionService);
}

}  // namespace

asio::awaitable<BranchResult<ResolvedBranch>> fetch_remote_branch(RemoteConnectionRef connection,
                                                                  base::Id16 repository_id, base::Id16 branch) {
  VESK_CO_TRY(client, co_await connect_revision_service(connection, repository_id));
  BranchSelector selector{branch, {}};
  auto record = co_await client->branch_get(std::move(selector));
  if (!record) co_return std::unexpected(lookup_failure(std::move(record.error()), branch));
  // The id is the requested one, not one read from the record; the leading false marks the result
  // as not local.
  co_return ResolvedBranch{false, record->deleted, branch, record->latest, record->metadata};
}

asio::awaitable<BranchResult<base::Address>> ensure_remote_branch_exists(RemoteConnectionRef connection,
                                                                         base::Id16 repository_id,
                                                                         base::Id16 branch) {
  VESK_CO_TRY(client, co_await connect_revision_service(connection, repository_id));
  BranchSelector selector{branch, {}};
  auto record = co_await client->branch_get(std::move(selector));
  if (!record) co_return std::unexpected(branch_id_not_found(branch));
  co_return record->latest;
}

}  // namespace vesk::revision
