/*
 * Takes a branch out of use in two steps that do not call each other. The local step reads the
 * current anchor, the branch's metadata blob and the repository's recorded default branch, tests
 * them one after another, and then clears the name mapping. The event follows that write, so
 * listeners hear of the branch only once its name is gone. The remote step asks the service to
 * delete by id and runs none of the local checks.
 */
#include "revision/branch/branch_archive.h"

#include <memory>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "error_set/messages/context.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/branch_values.h"
#include "revision/content/state_content_access.h"
#include "revision/content/storage_bridge.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/store_keys.h"
#include "revision/state/content_object_store.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kProtectKey = "protect";
constexpr std::string_view kDefaultBranchKey = "default-branch";

// An anchor that fails to load gives false, the same answer as an anchor on another branch.
asio::awaitable<bool> is_current_branch(const RepositoryRef& repository, const base::Id16& branch) {
  auto anchor = co_await load_current_anchor(repository);
  co_return anchor && anchor->branch == branch;
}

// The result is more than text for messages: `remove_branch_records` also looks the mapping up by
// it, so a branch without a name is looked up by its hex id.
std::string display_name(std::span<const uint8_t> blob, const base::Id16& branch) {
  auto name = read_branch_name(blob);
  if (!name || name->empty()) return base::id16_to_hex_string(branch);
  return std::move(*name);
}

// Only the lowest bit of the value's first byte counts: a first byte of 3 protects the branch, 2
// does not. The emptiness test has to come before the index.
bool is_protected(std::span<const uint8_t> blob) {
  auto value = metadata_blob_get(blob, kProtectKey);
  return value && !value->empty() && ((*value)[0] & 1) != 0;
}

// The default branch named by the repository's own metadata record; none when the record or its
// key cannot be read, which skips the default-branch test.
asio::awaitable<std::optional<base::Id16>> recorded_default_branch(const RepositoryRef& repository) {
  const base::Id16 repository_id = repository->repository_id();
  const MutableStoreKey key = repository_value_store_key(kStoreKeyNamespace, "repository-metadata", repository_id);
  auto address = co_await repository->mutable_store()->get(to_partition(repository_id), key.hash, key.key_type());
  // An all-zero value stands for a cleared key, so it is treated like a failed read.
  if (!address || *address == storage::MutableValue{}) co_return std::nullopt;
  base::Address blob_address;
  blob_address.bytes = *address;
  ContentObjectStore objects(state_content_access(repository));
  auto blob = co_await load_metadata_blob(objects, blob_address);
  if (!blob) co_return std::nullopt;
  auto id = metadata_blob_get_id(*blob, kDefaultBranchKey);
  if (!id) co_return std::nullopt;
  co_return *id;
}

// Clears the mapping by storing a zero value under its key. The token is tested here, after the
// caller's refusals, so a caller without it still gets those more specific errors first.
asio::awaitable<BranchResult<void>> remove_name_mapping(const RepositoryRef& repository, const std::string& name) {
  if (!holds_write_token(*repository)) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::WriteRequired{}));
  }
  const MutableStoreKey key = branch_name_key(kStoreKeyNamespace, "id", name);
  auto stored = co_await repository->mutable_store()->store(to_partition(repository->repository_id()), key.hash,
                                                            key.key_type(), storage::MutableValue{});
  co_return forward<BranchError>(std::move(stored), "Failed to delete name-to-id mapping");
}

void send_archived_event(std::string name) {
  // The event carries a bare pointer into the string. The string moves to the heap before
  // `c_str()` is taken, and the shared owner is passed along with the data.
  auto held = std::make_shared<std::string>(std::move(name));
  base::send_call_event_data(kBranchArchivedEvent, VeskCString{held->c_str(), held->size()}, held);
}

}  // namespace

asio::awaitable<BranchResult<void>> remove_branch_records(RepositoryRef repository, base::Id16 branch) {
  auto checking = is_current_branch(repository, branch);
  const bool current = co_await std::move(checking);
  if (current) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::DeleteCurrent{base::id16_to_hex_string(branch)}));
  }
  auto metadata = co_await sync_branch_metadata(repository, branch);
  if (!metadata) co_return std::unexpected(branch_id_not_found(branch));
  std::string name = display_name(*metadata, branch);
  if (is_protected(*metadata)) co_return std::unexpected(error_set::new_traced<BranchError>(error_set::DeleteProtected{name}));
  const std::optional<base::Id16> default_branch = co_await recorded_default_branch(repository);
  if (default_branch == branch) co_return std::unexpected(error_set::new_traced<BranchError>(error_set::DeleteDefault{name}));
  // An empty stack means no parent; such a branch gets the default branch's error even when the
  // repository record names another default.
  if (read_branch_stack(*metadata).empty()) co_return std::unexpected(error_set::new_traced<BranchError>(error_set::DeleteDefault{name}));

  auto resolving = resolve_branch_id_by_name(repository, name);
  VESK_CO_TRY(mapped, co_await std::move(resolving));
  // The name may belong to another branch by now: if "dev" maps to B while A's metadata still says
  // "dev", clearing the mapping for A would take the name from B.
  if (mapped != branch) co_return std::unexpected(branch_not_found(name));
  VESK_CO_TRY_VOID(co_await remove_name_mapping(repository, name));
  send_archived_event(std::move(name));
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<void>> delete_remote_branch(RemoteConnectionRef connection, base::Id16 repository_id,
                                                         base::Id16 branch) {
  auto client = co_await connection->revision_client(repository_id);
  VESK_CO_TRY(service,
              forward<BranchError>(std::move(client), error_set::msg::branch::kFailedToConnectToRemoteRevisionService));
  auto deleted = co_await service->branch_delete(branch);
  co_return forward<BranchError>(std::move(deleted), "Failed to delete branch on remote");
}

}  // namespace vesk::revision
