#include "revision/repository/repository_metadata.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision {
namespace {

using error_set::CallError;

constexpr std::string_view kDeserializeFailure = "Failed to deserialize repository metadata";

template <class T>
Result<T, CallError> readable(MetadataResult<T> value, std::source_location loc = std::source_location::current()) {
  return forward<CallError>(std::move(value), kDeserializeFailure, loc);
}

}  // namespace

MutableStoreKey repository_metadata_key(const base::Id16& repository_id) {
  return repository_value_store_key(kStoreKeyNamespace, "repository-metadata", repository_id);
}

MetadataBlob repository_metadata_blob(const RepositoryMetadata& metadata) {
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set_string(blob, "name", metadata.name);
  metadata_blob_set_string(blob, "description", metadata.description);
  set_metadata_id(blob, "default-branch", metadata.default_branch);
  metadata_blob_set_string(blob, "default-branch-name", metadata.default_branch_name);
  metadata_blob_set_string(blob, "creator", metadata.creator);
  metadata_blob_set_u64(blob, "created", metadata.created);
  return blob;
}

Result<RepositoryMetadata, CallError> read_repository_metadata(const MetadataBlob& blob) {
  RepositoryMetadata metadata;
  VESK_TRY(name, readable(metadata_blob_get_str(blob, "name")));
  metadata.name = std::string(name);
  VESK_TRY(description, readable(metadata_blob_get_str(blob, "description")));
  metadata.description = std::string(description);
  VESK_TRY(default_branch, readable(metadata_blob_get_id(blob, "default-branch")));
  metadata.default_branch = default_branch;
  VESK_TRY(default_branch_name, readable(metadata_blob_get_str(blob, "default-branch-name")));
  metadata.default_branch_name = std::string(default_branch_name);
  VESK_TRY(creator, readable(metadata_blob_get_str(blob, "creator")));
  metadata.creator = std::string(creator);
  VESK_TRY(created, readable(metadata_blob_get_u64(blob, "created")));
  metadata.created = created;
  return metadata;
}

asio::awaitable<Result<void, CallError>> store_repository_metadata_hash(RepositoryRef context, base::Address address) {
  if (!context->write_token()) co_return std::unexpected(error_set::new_traced<CallError>(error_set::WriteRequired{}));
  const MutableStoreKey key = repository_metadata_key(context->repository_id());
  auto stored = co_await context->mutable_store()->store(context->repository_id().bytes, key.hash, key.key_type(),
                                                         address.bytes);
  co_return forward<CallError>(std::move(stored), "Failed to store repository metadata");
}

asio::awaitable<Result<RepositoryMetadata, CallError>> parse_repository_metadata(RepositoryRef context,
                                                                                base::Address address) {
  ContentObjectStore objects(state_content_access(context));
  auto loaded = co_await load_metadata_blob(objects, address);
  VESK_CO_TRY(blob, forward<CallError>(std::move(loaded), "Repository not found"));
  co_return read_repository_metadata(blob);
}

}  // namespace vesk::revision
