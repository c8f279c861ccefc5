/*
 * Reads, updates and clears the metadata of a repository or of one of its branches. A change reads
 * the current address, loads the blob behind it, edits that private copy, stores it, and finally
 * asks for the current address to be swapped from the one read to the one stored. Until that swap
 * is requested this code leaves the current address alone, so an earlier failure just drops the
 * edited copy. `ChangeTarget` carries the choice between repository and branch through all steps,
 * and the public functions differ mainly in how they fill it. Values for an update must first pass
 * through `encode_metadata_assignments`.
 */
#include "revision/metadata/metadata_change.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_api_value.h"
#include "revision/metadata/metadata_hash.h"
#include "revision/metadata/metadata_payload.h"
#include "revision/metadata/metadata_storage.h"

namespace vesk::revision {
namespace {

using error_set::MetadataAccessError;

// Marks an assignment whose value names a file; `apply_assignments` sends it to `set_binary_value`
// in place of storing the value bytes.
constexpr uint8_t kBinaryType = static_cast<uint8_t>(MetadataValueType::Binary);

// What differs between changing a repository's metadata and a branch's: the key rules, the texts of
// the blob steps and where the current address lives.
struct ChangeTarget {
  RepositoryRef repository;
  // Empty selects the repository. The choices test whether an id is present, not what it holds, so
  // an all-zero id still selects a branch.
  std::optional<base::Id16> branch;

  // Consulted when setting keys, while `builtin` is consulted when clearing them; the two rules
  // are separate, and a change to one does not affect the other operation.
  bool readonly(std::string_view key) const {
    return branch ? is_readonly_branch_key(key) : is_readonly_repository_key(key);
  }
  bool builtin(std::string_view key) const {
    return branch ? is_builtin_branch_key(key) : is_builtin_repository_key(key);
  }
  MetadataCallResult<void> validate(std::string_view key) const {
    return branch ? validate_branch_metadata_key(key) : validate_repository_metadata_key(key);
  }
  std::string_view deserializing() const {
    return branch ? "deserializing branch metadata" : "deserializing repository metadata";
  }
  std::string_view serializing() const {
    return branch ? "serializing branch metadata" : "serializing repository metadata";
  }
};

error_set::Traced<MetadataAccessError> invalid_access_arguments(std::string reason) {
  return error_set::new_traced<MetadataAccessError>(error_set::InvalidArguments{std::move(reason)});
}

// Runs before the other key rules, so that a key is known to be UTF-8 by the time it is put into
// an error text.
MetadataCallResult<void> check_key_encoding(std::string_view key) {
  if (base::is_valid_utf8(key)) return {};
  return std::unexpected(error_set::add_context(
      error_set::internal_from_text<MetadataAccessError>("metadata key is not valid UTF-8"), "invalid key encoding"));
}

MetadataCallResult<void> check_assignments(const ChangeTarget& target, const MetadataAssignments& assignments) {
  const size_t keys = assignments.keys.size();
  // `apply_assignments` indexes the values and types by key position, and this equality is what
  // keeps those indexes in range. With 3 keys, 2 values and 3 formats just 2 values were encoded,
  // and the third key would have none.
  if (keys != assignments.given_values || keys != assignments.given_formats) {
    return std::unexpected(invalid_access_arguments(
        fmt::format("metadata requires matching keys, values, and formats (got {} keys, {} values, {} formats)", keys,
                    assignments.given_values, assignments.given_formats)));
  }
  // All keys are checked before anything is loaded or stored, so one bad key at the end refuses
  // the whole update.
  for (const auto& key : assignments.keys) {
    VESK_TRY_VOID(check_key_encoding(key));
    VESK_TRY_VOID(target.validate(key));
    if (target.readonly(key)) return std::unexpected(invalid_access_arguments(fmt::format("cannot set read-only key '{}'", key)));
  }
  return {};
}

// Borrows `target`, as the other inner coroutines do; the caller has to keep it alive until the
// await finishes, which the callers here do by awaiting in the frame that owns it.
asio::awaitable<MetadataCallResult<base::Address>> load_current_hash(const ChangeTarget& target,
                                                                     bool local_only = false) {
  if (target.branch) {
    auto loading = load_branch_metadata_hash(target.repository, *target.branch, local_only);
    co_return co_await std::move(loading);
  }
  auto loading = load_repository_metadata_hash(target.repository, local_only);
  co_return co_await std::move(loading);
}

// `expected` is the address the edit started from and `updated` the one of the stored `blob`; the
// caller keeps the bytes behind the span alive until this completes.
asio::awaitable<MetadataCallResult<void>> swap_current_hash(const ChangeTarget& target, base::Address expected,
                                                            base::Address updated, std::span<const uint8_t> blob) {
  if (target.branch) {
    auto swapping = swap_branch_metadata(target.repository, *target.branch, expected, updated, blob);
    co_return co_await std::move(swapping);
  }
  auto swapping = set_repository_metadata(target.repository, expected, updated, blob);
  co_return co_await std::move(swapping);
}

// The blob at `hash`, or a new empty one for the zero address.
asio::awaitable<MetadataCallResult<MetadataBlob>> load_current_blob(const ChangeTarget& target, base::Address hash) {
  // The zero address stands for metadata that was never set. Nothing is fetched, and the first
  // insertion into the new buffer writes its header.
  if (hash == base::Address{}) co_return new_metadata_buffer();
  // Held in this frame because the load works through it until the await below is done.
  ContentObjectStore objects(state_content_access(target.repository));
  auto loading = load_metadata_blob(objects, hash);
  auto loaded = co_await std::move(loading);
  co_return forward<MetadataAccessError>(std::move(loaded), target.deserializing());
}

// Stores `blob` and swaps the current address from `expected` to the stored one.
asio::awaitable<MetadataCallResult<void>> store_and_swap(const ChangeTarget& target, base::Address expected,
                                                         const MetadataBlob& blob) {
  // Written locally, with its payload, unless the repository's writes go to the server as well; the
  // swap uploads what the server lacks.
  ContentObjectStore objects(state_content_access(target.repository));
  // Storing has to come first: it yields the address the swap installs, and a failed store returns
  // before the swap is attempted.
  auto storing = store_metadata_blob(objects, blob);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(updated, forward<MetadataAccessError>(std::move(stored), target.serializing()));
  auto swapping = swap_current_hash(target, expected, updated, blob);
  co_return co_await std::move(swapping);
}

// Stores the content of the file `value` names and sets `key` to its address.
asio::awaitable<MetadataCallResult<void>> set_binary_value(const ChangeTarget& target, MetadataBlob& blob,
                                                           std::string_view key, std::span<const uint8_t> value) {
  // The value bytes are taken as a path in the context of this repository; a failure to resolve it
  // ends the update before any file is read.
  auto located = metadata_payload_path(*target.repository, value, "resolving binary metadata path");
  if (!located) co_return std::unexpected(error_set::convert_into<MetadataAccessError>(std::move(located.error())));
  auto reading = read_metadata_payload(std::move(*located));
  auto read = co_await std::move(reading);
  if (!read) {
    co_return std::unexpected(
        error_set::trace_error_with_message<MetadataAccessError>(read.error(), "reading binary metadata file"));
  }
  // The content is stored before the blob is touched, as the entry needs the resulting address.
  auto writing = store_metadata_payload(target.repository, std::move(*read));
  auto written = co_await std::move(writing);
  VESK_CO_TRY(stored, forward<MetadataAccessError>(std::move(written), "writing binary metadata to immutable store"));
  // The entry is written with type 1, not 255: a value given in the binary format reads back as a
  // 48-byte address with id.
  co_return forward<MetadataAccessError>(metadata_blob_set_address_with_id(blob, key, stored.address),
                                         "setting metadata");
}

// Takes its arguments by value so that this frame owns them across every suspension, while the
// inner coroutines borrow from it.
asio::awaitable<MetadataCallResult<MetadataBlob>> apply_assignments(ChangeTarget target,
                                                                    MetadataAssignments assignments) {
  VESK_CO_TRY_VOID(check_assignments(target, assignments));
  auto reading = load_current_hash(target);
  // One read serves two purposes: it says which blob to edit and is later the `expected` side of
  // the swap. Reading the address again before the swap would let a change made in between be
  // overwritten by an edit that never saw it.
  VESK_CO_TRY(current, co_await std::move(reading));
  auto loading = load_current_blob(target, current);
  VESK_CO_TRY(blob, co_await std::move(loading));
  // Assignments apply in the given order, so the later of two equal keys wins. If the third of
  // three fails, the first two are lost with the local blob, since the swap was not reached.
  for (size_t i = 0; i < assignments.keys.size(); ++i) {
    const std::string& key = assignments.keys[i];
    if (assignments.types[i] != kBinaryType) {
      auto set = metadata_blob_set(blob, key, assignments.values[i], assignments.types[i]);
      VESK_CO_TRY_VOID(forward<MetadataAccessError>(std::move(set), "setting metadata"));
      continue;
    }
    auto setting = set_binary_value(target, blob, key, assignments.values[i]);
    VESK_CO_TRY_VOID(co_await std::move(setting));
  }
  auto swapping = store_and_swap(target, current, blob);
  VESK_CO_TRY_VOID(co_await std::move(swapping));
  // Moved out only now, because the store and the swap above were still reading it. The caller
  // gets the blob exactly as it was stored.
  co_return std::move(blob);
}

// `local_only` reaches the address lookup alone; the blob behind the address is loaded in the same
// way for either value.
asio::awaitable<MetadataCallResult<MetadataBlob>> read_current(ChangeTarget target, bool local_only) {
  auto reading = load_current_hash(target, local_only);
  VESK_CO_TRY(current, co_await std::move(reading));
  auto loading = load_current_blob(target, current);
  co_return co_await std::move(loading);
}

// Every key a clear without keys removes: those that are UTF-8 and not built in, in blob order.
std::vector<std::string> clearable_keys(const ChangeTarget& target, std::span<const uint8_t> blob) {
  std::vector<std::string> keys;
  for (const auto& entry : listed_metadata_entries(blob)) {
    // Copies the key, as the listed one is a view into the blob and `metadata_blob_remove` shifts
    // those bytes while the list is being worked through.
    if (!target.builtin(entry.key)) keys.emplace_back(entry.key);
  }
  return keys;
}

asio::awaitable<MetadataCallResult<void>> clear_keys(ChangeTarget target, std::vector<std::string> keys) {
  // A built-in key named by the caller refuses the whole call before anything is loaded, whereas a
  // clear without keys passes over such keys silently.
  for (const auto& key : keys) {
    if (target.builtin(key)) co_return std::unexpected(invalid_access_arguments(fmt::format("cannot clear built-in key '{}'", key)));
  }
  auto reading = load_current_hash(target);
  VESK_CO_TRY(current, co_await std::move(reading));
  // Without stored metadata there is nothing to remove, so this succeeds without storing a blob or
  // swapping.
  if (current == base::Address{}) co_return MetadataCallResult<void>{};
  auto loading = load_current_blob(target, current);
  VESK_CO_TRY(blob, co_await std::move(loading));
  // An empty list means every clearable key, which can be worked out only now that the blob is
  // loaded.
  if (keys.empty()) keys = clearable_keys(target, blob);
  // The result is ignored, so naming a key that is absent is no error: clearing "a" and "b" where
  // just "a" exists removes "a" and succeeds.
  for (const auto& key : keys) metadata_blob_remove(blob, key);
  // Reached even when no key matched, and also when no entry is left; in that case the 8-byte
  // header alone is stored.
  auto swapping = store_and_swap(target, current, blob);
  co_return co_await std::move(swapping);
}

}  // namespace

// Pairs values with formats by position. The text "42" becomes type 5 and the bytes 2A followed by
// seven zeros in format 1, but type 6 and the two characters themselves in format 2.
MetadataCallResult<MetadataAssignments> encode_metadata_assignments(std::vector<std::string> keys,
                                                                    const std::vector<std::string>& values,
                                                                    const std::vector<uint32_t>& formats) {
  MetadataAssignments assignments;
  assignments.keys = std::move(keys);
  // The given counts are kept apart from the encoded lists, which stop at the shorter input;
  // `check_assignments` needs them to refuse a mismatch and to report it.
  assignments.given_values = values.size();
  assignments.given_formats = formats.size();
  // Bounds both lookups in the loop. A mismatch is not refused here, so a bad value or format
  // among the pairs is reported before the differing counts are.
  const size_t count = std::min(values.size(), formats.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string& text = values[i];
    const auto type = metadata_format_value_type(formats[i]);
    if (!type) {
      // The text may be any bytes, so it is made valid UTF-8 before it goes into the message.
      return std::unexpected(invalid_access_arguments(
          fmt::format("invalid metadata value '{}': unknown metadata format {}", base::utf8_lossy(text), formats[i])));
    }
    auto encoded = encode_metadata_api_value(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), *type);
    if (!encoded) {
      return std::unexpected(invalid_access_arguments(
          fmt::format("invalid metadata value '{}': {}", base::utf8_lossy(text), error_set::traced_to_string(encoded.error()))));
    }
    assignments.values.push_back(std::move(*encoded));
    // Pushed together with the value, and only after encoding succeeded, so that `values` and
    // `types` always have the same length.
    assignments.types.push_back(*type);
  }
  return assignments;
}

asio::awaitable<MetadataCallResult<MetadataBlob>> current_repository_metadata(RepositoryRef repository,
                                                                              bool local_only) {
  // The absent id is what directs all later steps to the repository; the branch functions differ
  // by passing one.
  ChangeTarget target{std::move(repository), std::nullopt};
  auto reading = read_current(std::move(target), local_only);
  co_return co_await std::move(reading);
}

asio::awaitable<MetadataCallResult<MetadataBlob>> current_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                          bool local_only) {
  ChangeTarget target{std::move(repository), branch};
  auto reading = read_current(std::move(target), local_only);
  co_return co_await std::move(reading);
}

asio::awaitable<MetadataCallResult<MetadataBlob>> update_repository_metadata(RepositoryRef repository,
                                                                             MetadataAssignments assignments) {
  ChangeTarget target{std::move(repository), std::nullopt};
  auto changing = apply_assignments(std::move(target), std::move(assignments));
  co_return co_await std::move(changing);
}

asio::awaitable<MetadataCallResult<void>> clear_repository_metadata(RepositoryRef repository,
                                                                    std::vector<std::string> keys) {
  ChangeTarget target{std::move(repository), std::nullopt};
  auto changing = clear_keys(std::move(target), std::move(keys));
  co_return co_await std::move(changing);
}

asio::awaitable<MetadataCallResult<MetadataBlob>> set_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                      MetadataAssignments assignments) {
  ChangeTarget target{std::move(repository), branch};
  auto changing = apply_assignments(std::move(target), std::move(assignments));
  co_return co_await std::move(changing);
}

// An empty `keys` clears everything on the branch that is not built in, so a caller with nothing
// to clear must not make this call.
asio::awaitable<MetadataCallResult<void>> clear_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                std::vector<std::string> keys) {
  ChangeTarget target{std::move(repository), branch};
  auto changing = clear_keys(std::move(target), std::move(keys));
  co_return co_await std::move(changing);
}

}  // namespace vesk::revision
