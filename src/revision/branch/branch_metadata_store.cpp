/*
 * Ties a branch to its metadata through two stores: the blob is an object in the content store,
 * and a branch value holds that object's address. Writing puts the object down first and then
 * records the address. Reading goes the other way, finding the address locally or in the server's
 * record and then loading and decoding the blob behind it.
 */
#include "revision/branch/branch_metadata_store.h"

#include <utility>

#include "error_set/messages/context.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {

namespace msg = error_set::msg::branch;
using error_set::BranchError;

asio::awaitable<BranchResult<base::Address>> store_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                   MetadataBlob blob) {
  ContentObjectStore objects(state_content_access(repository));
  // The blob goes first so that a recorded address has its object behind it. If recording then
  // fails, the object stays in the store but this call has not pointed the branch to it.
  auto stored = co_await store_metadata_blob(objects, blob);
  VESK_CO_TRY(address, forward<BranchError>(std::move(stored), msg::kFailedToSerializeBranchMetadata));
  const BranchValueWrite write{branch, address};
  auto recorded = co_await store_branch_value(repository, kBranchMetadataValue, write);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  co_return address;
}

asio::awaitable<BranchResult<void>> store_branch_metadata_address(RepositoryRef repository,
                                                                  BranchValueWrite write) {
  co_return co_await store_branch_value(std::move(repository), kBranchMetadataValue, write);
}

asio::awaitable<BranchResult<MetadataBlob>> decode_branch_metadata(RepositoryRef repository,
                                                                   base::Address address) {
  ContentObjectStore objects(state_content_access(repository));
  auto loaded = co_await load_metadata_blob(objects, address);
  co_return forward<BranchError>(std::move(loaded), msg::kFailedToDeserializeBranchMetadata);
}

asio::awaitable<BranchResult<base::Address>> resolve_branch_metadata_address(RepositoryRef repository,
                                                                             base::Id16 branch) {
  auto local = co_await load_branch_value(repository, kBranchMetadataValue, branch);
  // The local result is kept beyond this point, because its error is the one reported if the
  // server cannot help.
  if (local) co_return std::move(local);
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::move(local);
  auto record = co_await fetch_remote_branch(std::move(*connection), repository->repository_id(), branch);
  // A zero address in the server's record means it names no metadata, so it counts as no answer.
  if (!record || record->metadata == base::Address{}) co_return std::move(local);
  co_return record->metadata;
}

asio::awaitable<BranchResult<MetadataBlob>> load_branch_metadata(RepositoryRef repository, base::Id16 branch) {
  // The repository is passed as a copy here because the next call still needs it; only that last
  // use moves it.
  VESK_CO_TRY(address, co_await resolve_branch_metadata_address(repository, branch));
  co_return co_await decode_branch_metadata(std::move(repository), address);
}

asio::awaitable<bool> load_branch_metadata_address(RepositoryRef repository, base::Id16 branch) {
  auto local = co_await load_branch_value(std::move(repository), kBranchMetadataValue, branch);
  // A failure of any kind reads as false, not just a missing value, and the server is not asked.
  co_return local.has_value();
}

}  // namespace vesk::revision
