/*
 * Keeps a repository's current address, its branch and its staged address as three values in the
 * mutable store, with legacy files in the working tree as the fallback for loads. Loads ask
 * `read_anchor_value` first and turn to `load_anchor_file` when it gives none; stores pass through
 * `store_anchor_value`, which demands a write token. `migrate_legacy_anchors` copies the file
 * records into the store, flushes it and then removes the files, an order that keeps each anchor
 * in at least one durable place.
 */
#include "revision/anchor/anchors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchor_file.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kInstanceTarget = "vesk_revision::instance";
constexpr std::string_view kRepositoryTarget = "vesk_revision::repository";

// These names go into the store keys: after a change, values stored under the old name would no
// longer be found.
constexpr std::string_view kCurrentName = "anchor-current";
constexpr std::string_view kBranchName = "anchor-current-branch";
constexpr std::string_view kStagedName = "anchor-staged";

using error_set::AccessError;

MutableStoreKey anchor_key(const RepositoryContext& context, std::string_view name) {
  return repository_store_key(kStoreKeyNamespace, name, context.instance_id());
}

template <size_t N>
bool all_zero(const std::array<uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The stored value, or none when it is absent, all zero or cannot be read: a failed read counts as
// an unset anchor, never as an error.
asio::awaitable<std::optional<storage::MutableValue>> read_anchor_value(const RepositoryContext& context,
                                                                       std::string_view name) {
  const MutableStoreKey key = anchor_key(context, name);
  auto value = co_await context.mutable_store()->get(context.repository_id().bytes, key.hash, key.key_type());
  // An all-zero value stored on purpose also reads back as unset, which sends the loads on to the
  // legacy file.
  if (!value || all_zero(*value)) co_return std::nullopt;
  co_return *value;
}

std::filesystem::path repository_directory(const std::filesystem::path& root, const RepositoryContext& context) {
  return root / (context.uses_default_dir() ? ".vesk" : ".zub");
}

AccessResult<std::filesystem::path> legacy_file_path(const RepositoryContext& context, std::string_view file) {
  // Without a working tree there is no file to fall back on, so the load functions fail with this
  // error when the store gives no value.
  if (!context.working_tree_root()) {
    return std::unexpected(error_set::make_traced(
        AccessError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  return repository_directory(*context.working_tree_root(), context) / file;
}

base::Address address_of(const AnchorRecord& record) {
  base::Address address;
  std::copy_n(record.begin(), address.bytes.size(), address.bytes.begin());
  return address;
}

base::Id16 branch_of(const AnchorRecord& record) {
  base::Id16 branch;
  // The branch id follows the address: 32 + 16 bytes fill the 48-byte record.
  std::copy_n(record.begin() + 32, branch.bytes.size(), branch.bytes.begin());
  return branch;
}

asio::awaitable<AccessResult<void>> store_anchor_value(const RepositoryContext& context, std::string_view name,
                                                       const storage::MutableValue& value,
                                                       std::string_view failure) {
  const MutableStoreKey key = anchor_key(context, name);
  // Checked before the store is touched, so a context without the token changes nothing.
  if (!context.write_token()) {
    co_return std::unexpected(error_set::make_traced(AccessError(error_set::WriteRequired{})));
  }
  auto stored = co_await context.mutable_store()->store(context.repository_id().bytes, key.hash, key.key_type(),
                                                        value);
  co_return forward<AccessError>(std::move(stored), failure);
}

// Which legacy anchor files are there (their metadata can be read), both looked up in one blocking job.
struct LegacyAnchorFiles {
  bool current = false;
  bool staged = false;
};

asio::awaitable<LegacyAnchorFiles> legacy_anchor_files(const std::filesystem::path& current,
                                                       const std::filesystem::path& staged) {
  auto present = [](const std::filesystem::path& path) {
    struct stat st {};
    // `stat` follows symbolic links, and a failure of whatever kind, such as a denied directory,
    // counts as absent.
    return ::stat(path.c_str(), &st) == 0;
  };
  // Captures by reference: the paths belong to the caller, which must keep them alive until the
  // await ends.
  auto looking = [&] { return LegacyAnchorFiles{present(current), present(staged)}; };
  try {
    auto looked = base::run_blocking(std::move(looking));
    co_return co_await std::move(looked);
  } catch (const std::exception&) {
    // When the lookup itself fails, both files count as absent; the migration then does nothing
    // and leaves them in place.
    co_return LegacyAnchorFiles{};
  }
}

// Removes a migrated file; "" on success, else the system's reason.
asio::awaitable<std::string> remove_file(std::filesystem::path path) {
  try {
    co_return co_await base::run_blocking([&path]() -> std::string {
      if (::unlink(path.c_str()) == 0) return {};
      // Read inside the job, because `errno` belongs to the thread that ran `unlink`.
      return std::strerror(errno);
    });
  } catch (const std::exception& failure) {
    co_return std::string(failure.what());
  }
}

}  // namespace

asio::awaitable<AccessResult<Anchor>> load_current_anchor(RepositoryRef context) {
  Anchor anchor;
  auto current = co_await read_anchor_value(*context, kCurrentName);
  if (current) std::copy(current->begin(), current->end(), anchor.address.bytes.begin());
  auto branch = co_await read_anchor_value(*context, kBranchName);
  // The branch decides which source is used. With a branch set, the store's answer is returned
  // even if the address is unset and therefore zero.
  if (branch) {
    // The id takes the leading 16 bytes of the wider stored value, matching
    // `store_current_anchor_branch`.
    std::copy_n(branch->begin(), anchor.branch.bytes.size(), anchor.branch.bytes.begin());
    co_return anchor;
  }
  VESK_CO_TRY(path, legacy_file_path(*context, "current"));
  auto record = co_await load_anchor_file(std::move(path));
  // A file that is absent, short or unreadable gives this same error; the system's reason is
  // dropped.
  if (!record) co_return std::unexpected(error_set::internal_from_text<AccessError>("anchor branch is missing"));
  VESK_LOG_DEBUG(kInstanceTarget, "Loaded current anchor from legacy file (mutable store keys absent)");
  // Both parts come from the file, and an address found in the store is discarded, so address and
  // branch belong to one record.
  co_return Anchor{address_of(*record), branch_of(*record)};
}

asio::awaitable<AccessResult<std::optional<base::Address>>> load_staged_anchor(RepositoryRef context) {
  auto staged = co_await read_anchor_value(*context, kStagedName);
  if (staged) {
    base::Address address;
    address.bytes = *staged;
    co_return std::optional(address);
  }
  VESK_CO_TRY(path, legacy_file_path(*context, "staged"));
  auto record = co_await load_anchor_file(std::move(path));
  // Having nothing staged is a normal state, so a file that cannot be read means none here, unlike
  // for the current anchor.
  if (!record) co_return std::optional<base::Address>();
  const base::Address address = address_of(*record);
  if (all_zero(address.bytes)) co_return std::optional<base::Address>();
  VESK_LOG_DEBUG(kInstanceTarget, "Loaded staged anchor from legacy file (mutable store key absent)");
  co_return std::optional(address);
}

asio::awaitable<AccessResult<void>> store_current_anchor(RepositoryRef context, base::Address address) {
  co_return co_await store_anchor_value(*context, kCurrentName, address.bytes, "failed to store current anchor");
}

asio::awaitable<AccessResult<void>> store_current_anchor_branch(RepositoryRef context, base::Id16 branch) {
  // The value is wider than a branch id; the bytes after it stay zero.
  storage::MutableValue value{};
  std::copy(branch.bytes.begin(), branch.bytes.end(), value.begin());
  co_return co_await store_anchor_value(*context, kBranchName, value, "failed to store current anchor branch");
}

asio::awaitable<AccessResult<void>> store_staged_anchor(RepositoryRef context, base::Address address) {
  co_return co_await store_anchor_value(*context, kStagedName, address.bytes, "failed to store staged anchor");
}

asio::awaitable<AccessResult<void>> migrate_legacy_anchors(RepositoryRef context) {
  // Succeeds without doing anything when there is no right to write or no directory to look in.
  if (!context->write_token() || !context->working_tree_root()) co_return AccessResult<void>{};
  const std::filesystem::path directory = repository_directory(*context->working_tree_root(), *context);
  const std::filesystem::path current_path = directory / "current";
  const std::filesystem::path staged_path = directory / "staged";

  const LegacyAnchorFiles present = co_await legacy_anchor_files(current_path, staged_path);
  const bool current_present = present.current;
  if (current_present) {
    auto record = co_await load_anchor_file(current_path);
    if (!record) {
      // A current anchor that cannot be read ends the migration with an error, before the staged
      // file is tried.
      co_return std::unexpected(error_set::trace_error_with_message<AccessError>(
          error_set::new_string_error(record.error().text()), "Failed to deserialize repository anchor"));
    }
    // If either store call fails, the function returns before a file is removed, so a later run
    // can start again from the same record.
    auto branch_stored = co_await store_current_anchor_branch(context, branch_of(*record));
    VESK_CO_TRY_VOID(std::move(branch_stored));
    auto address_stored = co_await store_current_anchor(context, address_of(*record));
    VESK_CO_TRY_VOID(std::move(address_stored));
  }

  // Set once the store has accepted the staged anchor; it guards the removal of that file.
  // Failures on the staged side are logged and do not fail the migration.
  bool staged_migrated = false;
  if (present.staged) {
    auto record = co_await load_anchor_file(staged_path);
    if (!record) {
      VESK_LOG_WARN(kRepositoryTarget, "Failed to read file-based staged anchor for migration: {}",
                    record.error().text());
    } else {
      // An all-zero staged address is stored as it is and reads back as unset.
      auto stored = co_await store_staged_anchor(context, address_of(*record));
      if (!stored) {
        VESK_LOG_WARN(kRepositoryTarget, "Failed to migrate staged anchor revision: {}",
                      error_set::traced_to_string(stored.error()));
      }
      staged_migrated = stored.has_value();
    }
  }
  // Nothing was copied, so the flush is skipped.
  if (!current_present && !staged_migrated) co_return AccessResult<void>{};

  // The files go only once the store holds their anchors on disk.
  auto flushed = co_await context->mutable_store()->flush(true);
  // A failed flush returns here with the files still in place.
  VESK_CO_TRY_VOID(forward<AccessError>(std::move(flushed), "Failed to flush stores to disk"));

  if (current_present) {
    const std::string failure = co_await remove_file(current_path);
    // Just logged, since the anchor is already flushed to the store by now.
    if (!failure.empty()) VESK_LOG_WARN(kRepositoryTarget, "Failed to remove old current anchor file: {}", failure);
    VESK_LOG_DEBUG(kRepositoryTarget, "Migrated file-based current anchor to mutable store");
  }
  // A staged file whose copy failed is kept, even when the current anchor was migrated.
  if (staged_migrated) {
    const std::string failure = co_await remove_file(staged_path);
    if (!failure.empty()) VESK_LOG_WARN(kRepositoryTarget, "Failed to remove old staged anchor file: {}", failure);
    VESK_LOG_DEBUG(kRepositoryTarget, "Migrated file-based staged anchor to mutable store");
  }
  co_return AccessResult<void>{};
}

asio::awaitable<AccessResult<base::Address>> RepositoryAnchors::load_current_anchor() {
  // The `revision::` qualifier is needed: inside the class the plain name finds this method, which
  // takes no context. The branch is loaded too, so a missing branch fails this call although just
  // the address is returned.
  VESK_CO_TRY(anchor, co_await revision::load_current_anchor(context_));
  co_return anchor.address;
}

asio::awaitable<AccessResult<std::optional<base::Address>>> RepositoryAnchors::load_staged_anchor() {
  co_return co_await revision::load_staged_anchor(context_);
}

}  // namespace vesk::revision
