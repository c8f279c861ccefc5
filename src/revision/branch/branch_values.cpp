/*
 * Reads and writes one 32-byte value of a branch through the repository's mutable store. Both
 * functions build the key from the same parts and pass the same partition and key type, so what
 * one stores the other finds; a change to either must be made in both. Store errors are turned
 * into branch errors here, with absence kept apart from other failures.
 */
#include "revision/branch/branch_values.h"

#include <utility>

#include "base/log/log.h"
#include "error_set/messages/context.h"
#include "revision/content/storage_bridge.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kBranchValuesTarget = "vesk_revision::branch";

bool is_absent(const error_set::Traced<error_set::LocalStoreError>& error) {
  return error.inner.is<error_set::AddressNotFound>();
}

}  // namespace

asio::awaitable<BranchResult<base::Address>> load_branch_value(RepositoryRef repository, std::string_view name,
                                                               base::Id16 branch) {
  const base::Id16 repository_id = repository->repository_id();
  const MutableStoreKey key = branch_store_key(kStoreKeyNamespace, name, repository_id, branch);
  auto loaded = co_await repository->mutable_store()->get(to_partition(repository_id), key.hash, key.key_type());
  if (!loaded) {
    // Only an address that is not found counts as a missing branch; other errors keep their cause,
    // so a store that fails is not mistaken for a branch that does not exist.
    if (is_absent(loaded.error())) co_return std::unexpected(branch_id_not_found(branch));
    co_return std::unexpected(mutable_store_failure(std::move(loaded.error()), kFailedToLoadDataFromMutableStore));
  }
  base::Address value;
  value.bytes = *loaded;
  // Zeros stand for a removed value, whichever store answered.
  if (value == base::Address{}) co_return std::unexpected(branch_id_not_found(branch));
  VESK_LOG_DEBUG(kBranchValuesTarget, "Load {} for branch {} repository {}: {}", name, base::id16_to_hex_string(branch),
                 base::id16_to_hex_string(repository_id), base::address32_to_hex_string(value));
  co_return value;
}

asio::awaitable<BranchResult<void>> store_branch_value(RepositoryRef repository, std::string_view name,
                                                       BranchValueWrite write) {
  const base::Id16 repository_id = repository->repository_id();
  const MutableStoreKey key = branch_store_key(kStoreKeyNamespace, name, repository_id, write.branch);
  VESK_LOG_DEBUG(kBranchValuesTarget, "Store {} = {} for branch {} repository {}", name, base::address32_to_hex_string(write.value),
                 base::id16_to_hex_string(write.branch), base::id16_to_hex_string(repository_id));
  // Tested before the store call, so a context without the token leaves the old value in place.
  // The debug line above is already written by then: it records an attempt, not a finished store.
  if (!holds_write_token(*repository)) {
    co_return std::unexpected(error_set::new_traced<error_set::BranchError>(error_set::WriteRequired{}));
  }
  auto stored = co_await repository->mutable_store()->store(to_partition(repository_id), key.hash, key.key_type(),
                                                            write.value.bytes);
  co_return forward<error_set::BranchError>(std::move(stored),
                                            error_set::msg::branch::kFailedToStoreDataInMutableStore);
}

}  // namespace vesk::revision
