/*
 * Turns a branch argument into a record by one of three routes, picked from the location flags:
 * server only, local values only, or local values with the server as fallback. The routes share
 * the id parsing, and two of them share the server lookup by selector. Text that parses as an id
 * is used as an id and not tried as a name. The remaining functions work on metadata blobs: one
 * fills in a local metadata address from the server, one tests whether a branch's name still leads
 * to it, and one pairs a blob with the head for a summary.
 */
#include "revision/branch/branch_resolution.h"

#include <utility>

#include "error_set/messages/context.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_values.h"
#include "revision/content/call_settings.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

ResolvedBranch server_record(const RemoteBranchInfo& record) {
  // The leading false marks a record that does not come from local values; the local routes build
  // theirs with true.
  return ResolvedBranch{false, record.deleted, record.id, record.latest, record.metadata};
}

// The server's record for `selector`, the argument as the caller gave it naming a missing branch.
// No connection is `BranchNotFound` too; only a failure to make the service client keeps its kind.
asio::awaitable<BranchResult<ResolvedBranch>> lookup_on_server(const RepositoryRef& repository,
                                                               BranchSelector selector,
                                                               const std::string& argument) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::unexpected(branch_not_found(argument));
  auto client = co_await (*connection)->revision_client(repository->repository_id());
  if (!client) {
    co_return std::unexpected(error_set::forward_failure<BranchError>(
        std::move(client.error()), error_set::msg::branch::kFailedToConnectToRemoteRevisionService,
        std::source_location::current()));
  }
  auto record = co_await (*client)->branch_get(std::move(selector));
  if (record) co_return server_record(*record);
  // Only the server's own not-found answer becomes `BranchNotFound`. Other request failures stay
  // internal errors with a message, so a failed request is not mistaken for a missing branch.
  if (record.error().inner.is<error_set::NotFound>()) co_return std::unexpected(branch_not_found(argument));
  co_return std::unexpected(internal_error_with_message(std::move(record.error()), kFailedToGetInformationFromRemote));
}

// Fills exactly one half of the selector: an id leaves the name empty, a name leaves the id unset.
BranchSelector selector_for(const std::string& argument, const std::optional<base::Id16>& id) {
  if (id) return BranchSelector{*id, {}};
  return BranchSelector{std::nullopt, argument};
}

// A parse failure is not an error but the sign that the argument is a name: "feature" gives none,
// while 32 hex digits give an id, even if a branch happens to be named that way.
std::optional<base::Id16> parsed_id(const std::string& argument) {
  auto id = base::parse_id16_hex(argument);
  if (!id) return std::nullopt;
  return *id;
}

// Gives zero both for a head that is absent and for one that fails to load, so callers cannot tell
// the two apart.
asio::awaitable<base::Address> head_or_zero(const RepositoryRef& repository, base::Id16 branch) {
  auto head = co_await load_branch_head(repository, branch);
  co_return head ? *head : base::Address{};
}

asio::awaitable<BranchResult<ResolvedBranch>> resolve_remote(RepositoryRef repository, std::string argument) {
  BranchSelector selector = selector_for(argument, parsed_id(argument));
  co_return co_await lookup_on_server(repository, std::move(selector), argument);
}

// A name needs a local mapping, and its lookup error is returned as it is; an id skips that step.
// The metadata address is required, whereas a missing head only leaves `latest` at zero.
asio::awaitable<BranchResult<ResolvedBranch>> resolve_local(RepositoryRef repository, std::string argument) {
  auto id = parsed_id(argument);
  GivenBranchName given;
  if (!id) {
    auto mapped = co_await lookup_branch_id(repository, argument);
    if (!mapped) co_return std::unexpected(std::move(mapped.error()));
    id = *mapped;
    // The pair just looked up is kept so that the deleted test can reuse it instead of reading the
    // same mapping again.
    given.emplace(argument, *mapped);
  }
  auto metadata = co_await load_branch_value(repository, kBranchMetadataValue, *id);
  VESK_CO_TRY(address, forward(std::move(metadata), kLoadingBranchMetadataLocally));
  auto head = co_await load_branch_value(repository, kBranchHeadValue, *id);
  const base::Address latest = head ? *head : base::Address{};
  const bool deleted = co_await branch_deleted_locally(repository, address, std::move(given), *id);
  co_return ResolvedBranch{true, deleted, *id, latest, address};
}

asio::awaitable<BranchResult<ResolvedBranch>> resolve_default(RepositoryRef repository, std::string argument) {
  auto id = parsed_id(argument);
  if (!id) {
    auto resolved = co_await resolve_branch_id_by_name(repository, argument);
    if (!resolved) {
      // Any failure to resolve the name, not just an unknown one, leads to asking the server by
      // name; the local error is dropped in favour of the server's answer.
      BranchSelector by_name{std::nullopt, argument};
      co_return co_await lookup_on_server(repository, std::move(by_name), argument);
    }
    id = *resolved;
  }
  auto metadata = co_await resolve_branch_metadata_address(repository, *id);
  if (metadata) {
    const base::Address latest = co_await head_or_zero(repository, *id);
    const bool deleted = co_await branch_deleted_locally(repository, *metadata, std::nullopt, *id);
    co_return ResolvedBranch{true, deleted, *id, latest, *metadata};
  }
  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    auto fetched = co_await fetch_remote_branch(std::move(*connection), repository->repository_id(), *id);
    if (fetched) co_return *fetched;
  }
  // Reached when there is no local metadata address and the server is unreachable or gives no
  // record. This is still a success: the id comes back with zero `latest` and metadata, so a
  // caller that needs an existing branch must check those values.
  co_return ResolvedBranch{false, false, *id, {}, {}};
}

}  // namespace

BranchLookupLocation running_call_location() {
  const auto settings = current_call_settings();
  // Outside a call both flags stay false, which selects the default route.
  if (!settings) return {};
  return BranchLookupLocation{settings->local_only, settings->remote_only};
}

asio::awaitable<BranchResult<ResolvedBranch>> resolve_branch(RepositoryRef repository, std::string argument,
                                                             BranchLookupLocation location) {
  if (location.remote_only) co_return co_await resolve_remote(std::move(repository), std::move(argument));
  if (location.local_only) co_return co_await resolve_local(std::move(repository), std::move(argument));
  co_return co_await resolve_default(std::move(repository), std::move(argument));
}

asio::awaitable<BranchResult<MetadataBlob>> sync_branch_metadata(RepositoryRef repository, base::Id16 branch) {
  auto local = co_await load_branch_metadata(repository, branch);
  // A readable local blob ends the work here without contacting the server, so this does not pick
  // up metadata that has changed there.
  if (local) co_return std::move(local);
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::move(local);
  auto fetched = co_await fetch_remote_branch(std::move(*connection), repository->repository_id(), branch);
  if (!fetched) co_return std::move(local);
  const BranchValueWrite write{branch, fetched->metadata};
  // The address is stored before the blob is decoded. If decoding then fails, that error is
  // returned but the address stays recorded for the next call.
  auto recorded = co_await store_branch_value(repository, kBranchMetadataValue, write);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  co_return co_await decode_branch_metadata(std::move(repository), fetched->metadata);
}

// Compares where the name leads with the id. For branch b1 whose blob says "dev": a mapping dev to
// b1 gives false, dev to b2 gives true, and a failed lookup of dev gives true as well.
asio::awaitable<bool> branch_deleted_locally(RepositoryRef repository, base::Address metadata, GivenBranchName given,
                                             base::Id16 branch) {
  auto blob = co_await decode_branch_metadata(repository, metadata);
  if (!blob) co_return false;
  auto name = read_branch_name(*blob);
  if (!name) co_return false;
  // The given pair helps only if it carries the name in the blob. If the caller used "old" and the
  // blob says "dev", the mapping of "dev" still has to be looked up.
  if (given && given->first == *name) co_return given->second != branch;
  auto mapped = co_await lookup_branch_id(std::move(repository), std::move(*name));
  if (!mapped) co_return true;
  co_return *mapped != branch;
}

asio::awaitable<BranchResult<BranchSummary>> walk_branch_metadata(RepositoryRef repository, MetadataBlob blob,
                                                                  base::Id16 branch) {
  auto loading = co_await load_branch_head(std::move(repository), branch);
  // Unlike in the resolution routes, a head that fails to load is an error here, so the summary
  // does not show a zero `latest` in place of a failed read.
  VESK_CO_TRY(head, forward<BranchError>(std::move(loading), error_set::msg::branch::kFailedToWalkBranchMetadata));
  co_return summarize_branch_metadata(blob, branch, head);
}

}  // namespace vesk::revision
