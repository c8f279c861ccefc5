/*
 * Encodes a repository's metadata record as a blob, decodes it again, and finds the blob that
 * belongs to a repository. Loading takes two steps: load_repository_metadata gets an address from
 * the local key-value store or, failing that, from the server, and parse_repository_metadata
 * fetches the blob at that address and decodes it. An address learnt from the server is offered to
 * the local store, so that a later load can do without the server. The encoder and the decoder
 * spell out their keys separately, so a change to one must be made in the other.
 */
#include "revision/repository/repository_metadata.h"

#include <optional>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/content/storage_bridge.h"
#include "revision/metadata/metadata_hash.h"
#include "revision/metadata/metadata_service.h"
#include "revision/repository/remote_connect.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision {
namespace {

using error_set::CallError;

constexpr std::string_view kDeserializeFailure = "Failed to deserialize repository metadata";
constexpr std::string_view kLoadFailure = "Failed to load repository metadata";

// The server's address of the repository's record; none when there is no connection, no metadata
// service, no answer or an all-zero address.
asio::awaitable<std::optional<base::Address>> server_metadata_address(const RepositoryContext& context) {
  // The coroutine holds only a reference to the context, so the caller has to keep it alive until
  // the answer is in; load_repository_metadata does so through its own `context` parameter.
  auto connecting = get_remote_connection(context);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return std::nullopt;
  auto service = metadata_service_of(**connection);
  if (!service) co_return std::nullopt;
  auto asking = (*service)->repository_metadata_get(context.repository_id());
  auto answer = co_await std::move(asking);
  if (!answer || *answer == base::Address{}) co_return std::nullopt;
  co_return *answer;
}

// Gives a failed field read the common deserialize message. The default argument is evaluated at
// the call, so the recorded location is that of the field that failed, which the message itself
// does not tell.
template <class T>
Result<T, CallError> readable(MetadataResult<T> value, std::source_location loc = std::source_location::current()) {
  return forward<CallError>(std::move(value), kDeserializeFailure, loc);
}

}  // namespace

MutableStoreKey repository_metadata_key(const base::Id16& repository_id) {
  return repository_value_store_key(kStoreKeyNamespace, "repository-metadata", repository_id);
}

// Stops at the first field that cannot be set and returns its error, so a caller never receives a
// partly filled blob.
MetadataResult<MetadataBlob> repository_metadata_blob(const RepositoryMetadata& metadata) {
  MetadataBlob blob = new_metadata_buffer();
  VESK_TRY_VOID(metadata_blob_set_string(blob, "name", metadata.name));
  VESK_TRY_VOID(metadata_blob_set_string(blob, "description", metadata.description));
  VESK_TRY_VOID(set_metadata_id(blob, "default-branch", metadata.default_branch));
  VESK_TRY_VOID(metadata_blob_set_string(blob, "default-branch-name", metadata.default_branch_name));
  VESK_TRY_VOID(metadata_blob_set_string(blob, "creator", metadata.creator));
  VESK_TRY_VOID(metadata_blob_set_u64(blob, "created", metadata.created));
  return blob;
}

Result<RepositoryMetadata, CallError> read_repository_metadata(const MetadataBlob& blob) {
  RepositoryMetadata metadata;
  VESK_TRY(name, readable(metadata_blob_get_str(blob, "name")));
  // The text is copied into the record's own string, because the record outlives the blob: in
  // parse_repository_metadata the blob is a local that is gone once the coroutine ends.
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

asio::awaitable<Result<base::Address, CallError>> load_repository_metadata(RepositoryRef context) {
  const base::Id16 id = context->repository_id();
  const MutableStoreKey key = repository_metadata_key(id);
  auto loading = context->mutable_store()->get(to_partition(id), key.hash, key.key_type());
  auto loaded = co_await std::move(loading);
  // The failure to report if the server cannot help either. It stays as it is when the local read
  // succeeds with an all-zero address, and is replaced below by the store's own error when the
  // read fails.
  Result<base::Address, CallError> local = std::unexpected(error_set::internal_from_text<CallError>(kLoadFailure));
  if (loaded) {
    base::Address address;
    address.bytes = *loaded;
    // An all-zero address records no blob and counts as none.
    if (address != base::Address{}) co_return address;
  } else {
    local = std::unexpected(
        error_set::forward_failure<CallError>(std::move(loaded.error()), kLoadFailure, std::source_location::current()));
  }
  auto asking = server_metadata_address(*context);
  const std::optional<base::Address> server = co_await std::move(asking);
  // The caller gets the local failure here; why the server gave no address is not passed on.
  if (!server) co_return local;
  // Without the write token the record is refused; the server's address is still the answer.
  auto recording = record_repository_metadata_hash(context, *server);
  (void)co_await std::move(recording);
  co_return *server;
}

asio::awaitable<Result<RepositoryMetadata, CallError>> parse_repository_metadata(RepositoryRef context,
                                                                                base::Address address) {
  ContentObjectStore objects(state_content_access(context));
  auto loaded = co_await load_metadata_blob(objects, address);
  // A blob that cannot be fetched and one that cannot be decoded stay distinguishable: the first
  // fails here, the second in read_repository_metadata with the deserialize message.
  VESK_CO_TRY(blob, forward<CallError>(std::move(loaded), "Repository not found"));
  co_return read_repository_metadata(blob);
}

asio::awaitable<Result<RepositoryMetadata, error_set::CallError>> load_repository_metadata_record(
    RepositoryRef context) {
  // `context` is copied into this step because the next one still needs it; only the last use may
  // move it.
  auto loading = load_repository_metadata(context);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto parsing = parse_repository_metadata(std::move(context), *loaded);
  co_return co_await std::move(parsing);
}

}  // namespace vesk::revision
