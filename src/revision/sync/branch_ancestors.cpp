#include "revision/sync/branch_ancestors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/branch/branch_create.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/call_settings.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {
namespace {

using error_set::CallError;
using CreateResult = Result<void, CallError>;

constexpr std::string_view kTarget = "vesk_revision::repository";
constexpr std::string_view kMetadataFailure = "Failed to load branch metadata";
constexpr std::string_view kCreateFailure = "Failed to create branch";
constexpr std::string_view kNotFound = "Branch not found";

uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// The server's record of a branch this repository lacks: its head and its metadata address.
asio::awaitable<Result<ResolvedBranch, CallError>> remote_record(const RepositoryRef& repository, base::Id16 branch) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  VESK_CO_TRY(remote, forward<CallError>(std::move(connection), kNotFound));
  auto fetching = fetch_remote_branch(remote, repository->repository_id(), branch);
  auto fetched = co_await std::move(fetching);
  co_return forward<CallError>(std::move(fetched), kNotFound);
}

// Branch creation takes the server's blob over and stores it again only when it completes it; the
// server's address is recorded when it did not.
asio::awaitable<CreateResult> record_metadata_address(const RepositoryRef& repository, const ResolvedBranch& remote) {
  auto checking = load_branch_metadata_address(repository, remote.id);
  const bool recorded = co_await std::move(checking);
  if (recorded) co_return CreateResult{};
  auto recording = store_branch_metadata_address(repository, BranchValueWrite{remote.id, remote.metadata});
  auto stored = co_await std::move(recording);
  co_return forward<CallError>(std::move(stored), kCreateFailure);
}

// Whether `name` already resolves to `branch`: the server knows the branch by its name, so the
// name is the branch's own and not taken by another one.
asio::awaitable<bool> named_after_itself(const RepositoryRef& repository, const std::string& name,
                                         const base::Id16& branch) {
  auto resolving = resolve_branch_id_by_name(repository, name);
  auto resolved = co_await std::move(resolving);
  co_return resolved && *resolved == branch;
}

// The local records of a branch the server holds: its metadata and name, then its head. A name the
// server already gives to this branch would make the creation refuse it as taken; the lookup has
// then recorded the name and the metadata here, and only the head is left to write.
asio::awaitable<CreateResult> write_branch(const RepositoryRef& repository, NewBranch branch,
                                           const ResolvedBranch& remote) {
  const std::string name = branch.name;
  auto checking = named_after_itself(repository, name, remote.id);
  const bool own_name = co_await std::move(checking);
  if (!own_name) {
    auto creating = create_branch(repository, std::move(branch), BranchCreateOptions{});
    auto created = co_await std::move(creating);
    VESK_CO_TRY_VOID(forward<CallError>(std::move(created), kCreateFailure));
  }
  VESK_CO_TRY_VOID(co_await record_metadata_address(repository, remote));
  auto storing = store_branch_head(repository, remote.id, remote.latest, true);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(stored), kCreateFailure));
  VESK_LOG_DEBUG(kTarget, "Created branch {} at revision {}", name, base::address32_to_hex_string(remote.latest));
  co_return CreateResult{};
}

// Whether the parent a stack names is missing here; no parent is never missing.
asio::awaitable<bool> parent_missing(const RepositoryRef& repository, const base::Id16& parent) {
  if (parent == base::Id16{}) co_return false;
  auto checking = load_branch_metadata_address(repository, parent);
  const bool present = co_await std::move(checking);
  co_return !present;
}

// Creates the branch of `remote`, which is missing here, after its missing parent. At most
// `depth_left` ancestors, and never more than the branch's own stack names, are created; nothing is
// written for a branch before its ancestors stand.
asio::awaitable<CreateResult> create_with_ancestors(RepositoryRef repository, ResolvedBranch remote,
                                                    size_t depth_left) {
  auto loading = load_branch_metadata(repository, remote.id);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(metadata, forward<CallError>(std::move(loaded), kMetadataFailure));
  VESK_CO_TRY(name, forward<CallError>(read_branch_name(metadata), kMetadataFailure));
  NewBranch record{std::move(name), remote.id, read_branch_stack(metadata),
                   read_branch_category(metadata).value_or(""), current_call_identity().value_or(std::string()),
                   now_millis()};
  const base::Id16 parent = record.stack.empty() ? base::Id16{} : record.stack.front().parent;
  auto checking = parent_missing(repository, parent);
  const bool missing = co_await std::move(checking);
  if (missing) {
    const size_t limit = std::min(depth_left, record.stack.size());
    if (limit == 0) co_return std::unexpected(error_set::internal_from_text<CallError>("Invalid parent"));
    auto asking = remote_record(repository, parent);
    VESK_CO_TRY(parent_remote, co_await std::move(asking));
    auto ancestors = create_with_ancestors(repository, std::move(parent_remote), limit - 1);
    VESK_CO_TRY_VOID(co_await std::move(ancestors));
  }
  co_return co_await write_branch(repository, std::move(record), remote);
}

}  // namespace

asio::awaitable<CreateResult> ensure_branch_with_ancestors(RepositoryRef repository, base::Id16 branch) {
  auto checking = parent_missing(repository, branch);
  const bool missing = co_await std::move(checking);
  if (!missing) co_return CreateResult{};
  auto asking = remote_record(repository, branch);
  VESK_CO_TRY(remote, co_await std::move(asking));
  co_return co_await create_with_ancestors(std::move(repository), std::move(remote), SIZE_MAX);
}

}  // namespace vesk::revision
