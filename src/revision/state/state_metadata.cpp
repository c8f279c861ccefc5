/*
 * Loads the metadata blob that a state names and takes its well-known fields or its branch from
 * it. Each call loads the blob anew; a failed load is an error for the fields but not for the
 * branch.
 */
#include "revision/state/state_metadata.h"

#include "revision/metadata/metadata_storage.h"

namespace vesk::revision {

asio::awaitable<StateResult<RevisionMetadataFields>> load_state_metadata(
    StateRef state, StateRepository& repository) {
  auto blob = co_await load_metadata_blob(repository.objects(), state_metadata_address(*state));
  if (!blob) {
    co_return std::unexpected(error_set::forward_failure<error_set::StateError>(
        std::move(blob.error()), "Failed to deserialize metadata", std::source_location::current()));
  }
  co_return format_metadata_entries(std::move(*blob));
}

asio::awaitable<base::Id16> state_metadata_branch(StateRef state, StateRepository& repository) {
  auto blob = co_await load_metadata_blob(repository.objects(), state_metadata_address(*state));
  // A failed load continues as an empty blob and ends in the zero id.
  MetadataBlob bytes = blob ? std::move(*blob) : MetadataBlob{};
  co_return metadata_blob_get_branch(bytes).value_or(base::Id16{});
}

}  // namespace vesk::revision
