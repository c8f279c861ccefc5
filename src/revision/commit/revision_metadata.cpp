/*
 * Fills a metadata blob for a new revision and returns it as a shared immutable value.
 * prepare_revision_metadata picks the starting blob and hands it to write_revision_metadata, which
 * sets the built-in keys before the caller's, so a caller key named like a built-in one is applied
 * last. The blob moves along by value, so a failure at any step drops the partly filled copy. A
 * missing identity sends the write through a remote lookup, which can refuse the commit.
 */
#include "revision/commit/revision_metadata.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/commit/revision_metadata_value.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_header.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

constexpr std::string_view kSettingFailed = "Failed setting revision metadata";

uint64_t now_ms() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// getenv returns null for an unset variable. Unset and set-but-empty both become an empty string
// here, and both leave the key out of the record.
std::string p4_changelist() {
  const char* value = std::getenv("VESK_P4_CHANGELIST");
  return value == nullptr ? std::string() : std::string(value);
}

CommitTraced setting_failed(std::string reason) {
  CommitTraced error = commit_internal(std::move(reason));
  return error_set::add_context(std::move(error), kSettingFailed);
}

// The format code is mapped before the blob is touched, so an unsupported code leaves it
// unchanged: format 1 goes on as type 5, format 0 fails.
CommitResult<void> set_caller_key(MetadataBlob& blob, const std::string& key, const std::string& value,
                                  uint32_t format) {
  const std::optional<uint8_t> type = revision_metadata_value_type(format);
  if (!type) return std::unexpected(setting_failed("Unsupported metadata type"));
  return set_revision_metadata_value(blob, key, value, *type);
}

// Without an identity a commit goes on only where the repository has no remote, or a remote that
// does not demand one: a server without authentication. A remote that cannot be reached or that
// authenticates its callers refuses an anonymous commit.
asio::awaitable<CommitResult<void>> check_anonymous_commit(const RepositoryRef& repository) {
  auto outcome = co_await get_remote_connection(*repository);
  // NoRemote is the one connection error that lets the commit pass. Every other error falls
  // through to MissingIdentity, which replaces the connection's own error.
  if (!outcome && outcome.error().inner.is<error_set::NoRemote>()) co_return CommitResult<void>{};
  // The test of `outcome` must come first, because dereferencing an expected that holds an error
  // is undefined.
  if (outcome && (*outcome)->auth_url().empty()) co_return CommitResult<void>{};
  co_return std::unexpected(error_set::new_traced<CommitError>(error_set::MissingIdentity{}));
}

}  // namespace

asio::awaitable<CommitResult<MetadataRef>> write_revision_metadata(MetadataBlob metadata, RepositoryRef repository,
                                                                   base::Id16 branch, std::string message,
                                                                   MetadataArrays arrays) {
  const uint64_t timestamp = now_ms();
  // An absent identity and an empty one are folded together, so both take the anonymous check
  // below.
  const std::string identity = current_call_identity().value_or(std::string());
  const std::string changelist = p4_changelist();
  VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_branch(metadata, branch)));
  VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_u64(metadata, "timestamp", timestamp)));
  VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_string(metadata, "message", message)));
  if (!identity.empty()) {
    VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_string(metadata, "created-by", identity)));
    VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_string(metadata, "committed-by", identity)));
  } else {
    auto checked = co_await check_anonymous_commit(repository);
    VESK_CO_TRY_VOID(std::move(checked));
  }
  if (!changelist.empty()) {
    VESK_CO_TRY_VOID(revision_metadata_set_outcome(metadata_blob_set_string(metadata, "p4-changelist", changelist)));
  }
  // The loop below indexes all three arrays by the number of keys. With 3 keys and 2 values,
  // values[2] would be read past the end, so unequal lengths fail before any caller key is set.
  if (arrays.keys.size() != arrays.values.size() || arrays.keys.size() != arrays.formats.size()) {
    co_return std::unexpected(setting_failed("metadata keys, values and formats differ in length"));
  }
  // Keys are set in the caller's order and the first refused one ends the write. For a repeated
  // key the last value stands.
  for (size_t i = 0; i < arrays.keys.size(); ++i) {
    VESK_CO_TRY_VOID(set_caller_key(metadata, arrays.keys[i], arrays.values[i], arrays.formats[i]));
  }
  co_return std::make_shared<const MetadataBlob>(std::move(metadata));
}

asio::awaitable<CommitResult<MetadataRef>> prepare_revision_metadata(StateRef staged, RepositoryRef repository,
                                                                     base::Id16 branch, std::string message,
                                                                     MetadataArrays arrays) {
  MetadataBlob metadata = new_metadata_buffer();
  const base::Address address = state_metadata_address(*staged);
  // A zero address means the staged state carries no metadata, so the new buffer is used as it is.
  // With a nonzero address a failed load fails the commit; it does not fall back to an empty
  // record.
  if (!is_zero_address(address)) {
    StateRepositoryRef states = repository_states(repository);
    auto loaded = co_await load_metadata_blob(states->objects(), address);
    VESK_CO_TRY(blob, forward<CommitError>(std::move(loaded), "Failed to deserialize metadata"));
    metadata = std::move(blob);
  }
  auto written = co_await write_revision_metadata(std::move(metadata), std::move(repository), branch,
                                                  std::move(message), std::move(arrays));
  co_return written;
}

}  // namespace vesk::revision
