/*
 * Opens the local mutable store in memory or from a directory, settles the number in its `version`
 * file and provides the first and last steps of a format conversion. A directory open runs on the
 * blocking pool through a process-wide registry: lock first, then version, then store. When the
 * result asks for an upgrade, the buckets are loaded group by group and replaced by the caller,
 * and the finishing step flushes them before it records the new version. A store marked ahead of
 * its first open needs no version write in that open.
 */
#include "storage/open/local_mutable_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "storage/local/mutable_store_version_debug.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_log.h"
#include "storage/open/open_store_registry.h"
#include "storage/open/store_lock.h"
#include "storage/open/store_release.h"

namespace vesk::storage {
namespace {

namespace fs = std::filesystem;

struct OpenedMutableDirectory {
  StoreLock lock;
  std::shared_ptr<LocalMutableStore> store;
  bool needs_upgrade = false;

  // Both go to the release helper in one call, which keeps the lock with the store until the store
  // is no longer used.
  ~OpenedMutableDirectory() { release_when_unused(std::move(store), std::move(lock)); }
};

OpenStoreRegistry<OpenedMutableDirectory>& open_mutable_stores() {
  // Left allocated for the life of the process, so exit does not destroy entries that tasks may
  // still hold.
  static auto* registry = new OpenStoreRegistry<OpenedMutableDirectory>();
  return *registry;
}

// The version recorded in `version`: none when the file is absent or unreadable, 1 for a value
// of 0 or 1 or a file shorter than four bytes.
std::optional<uint32_t> read_store_version(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint8_t bytes[4] = {};
  int err = read_exact(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  // The bytes are little-endian: 3, 0, 0, 0 reads as 3. The top byte is widened to unsigned before
  // its shift, since 128 or more shifted by 24 does not fit a signed int.
  uint32_t value = err == 0 ? (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24) : 1;
  if (value >= 2) return value;
  VESK_LOG_DEBUG(kMutableTarget, "Mutable store NOT at latest version: {}", mutable_store_version_text(1));
  return 1;
}

// Rewrites the file in place, low byte first, and creates it when absent. With `sync` false,
// making the bytes durable is left to the caller.
StoreResult<void> write_store_version(const fs::path& path, uint32_t version, bool sync = true) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_store_error("opening " + path.string(), errno));
  const uint8_t bytes[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                            static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
  int err = write_all(fd, bytes, sizeof bytes, 0);
  // A failed write skips the sync, so the first error is the one reported. `errno` is saved before
  // the close, which could overwrite it.
  if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) return std::unexpected(io_store_error("writing " + path.string(), err));
  return {};
}

struct SettledVersion {
  uint32_t version = kMutableStoreVersion;
  bool needs_upgrade = false;  // a store of the first format that already holds data
};

// Settles the store's version, writing it for a new store or one of the first format.
StoreResult<SettledVersion> settle_version(const fs::path& directory) {
  std::error_code ec;
  // The `index` directory tells an old store that holds data from a new one, since the version
  // file may be missing in both.
  const bool index_present = fs::is_directory(directory / "index", ec);
  const fs::path path = directory / kMutableVersionFile;
  const uint32_t version = read_store_version(path).value_or(1);
  // A version above 3, such as 4, is refused before anything is written to the directory.
  if (version > kMutableStoreVersion) {
    VESK_LOG_DEBUG(kMutableTarget, "Mutable store NOT at latest version: {}", mutable_store_version_text(version));
    return std::unexpected(
        store_error("Incompatible store version encountered, please update your client to the latest version"));
  }
  if (version != 1) return SettledVersion{version, false};
  // Only version 1 gets this far. With an `index` directory the file holds 1 until the conversion
  // is finished; without one it goes straight to 3. For versions 2 and 3 the return above leaves
  // the file untouched.
  if (auto written = write_store_version(path, index_present ? 1 : kMutableStoreVersion); !written) {
    return std::unexpected(with_context(std::move(written.error()), "Failed to upgrade mutable store"));
  }
  return SettledVersion{1, index_present};
}

StoreResult<std::shared_ptr<OpenedMutableDirectory>> open_mutable_locked(const fs::path& directory, uint64_t flush_interval) {
  auto locked = lock_canonical_store_directory(directory);
  if (!locked) return std::unexpected(with_context(std::move(locked.error()), "acquiring mutable store lock"));
  // The version is settled under the lock, so that opens in two processes do not both write the
  // file.
  VESK_TRY(settled, settle_version(locked->directory()));
  MutableStoreOptions options{locked->directory(), flush_interval, runtime_delayed_runner(), settled.version,
                              settled.needs_upgrade};
  VESK_TRY(store, LocalMutableStore::open(std::move(options)));
  auto opened = std::make_shared<OpenedMutableDirectory>();
  opened->lock = std::move(*locked);
  opened->store = std::move(store);
  opened->needs_upgrade = settled.needs_upgrade;
  return opened;
}

StoreResult<OpenedMutableStore> open_mutable_directory(const fs::path& root, uint64_t flush_interval) {
  VESK_TRY(directory, canonical_store_directory(root / kMutableDirectory));
  // A later open that shares the store keeps the flush interval of the open that built it.
  VESK_TRY(opened, open_mutable_stores().get_or_open(directory, [&] { return open_mutable_locked(directory, flush_interval); }));
  LocalMutableStore* store = opened->store.get();
  // A store converted since it was opened no longer needs it.
  bool needs_upgrade = store->holds_initial_format();
  // The handle points at the store but owns a share of `opened`, so the lock lasts as long as the
  // handle.
  return OpenedMutableStore{std::shared_ptr<LocalMutableStore>(std::move(opened), store), needs_upgrade};
}

}  // namespace

Task<StoreResult<OpenedMutableStore>> open_local_mutable_store(std::optional<fs::path> root, uint64_t flush_interval) {
  if (!root) {
    // A store in memory has no lock, registry entry or delayed runner, and it does not ask for an
    // upgrade.
    VESK_CO_TRY(store, LocalMutableStore::open(MutableStoreOptions{std::nullopt, flush_interval, nullptr, 1}));
    co_return OpenedMutableStore{std::move(store), false};
  }
  try {
    co_return co_await base::run_blocking([&] { return open_mutable_directory(*root, flush_interval); });
  } catch (const std::exception& failure) {
    co_return std::unexpected(with_context(store_error(std::string("Store lock task failed: ") + failure.what()),
                                           "acquiring mutable store lock"));
  }
}

StoreResult<void> mark_new_mutable_store(const fs::path& root) {
  const fs::path directory = root / kMutableDirectory;
  std::error_code made;
  fs::create_directories(directory, made);
  if (made) return std::unexpected(io_store_error("creating " + directory.string(), made.value()));
  // This takes no lock and replaces a version already there, so it is meant for a store that
  // nobody has opened yet.
  return write_store_version(directory / kMutableVersionFile, kMutableStoreVersion, false);
}

Task<StoreResult<OpenedMutableStore>> create_local_data_store(std::optional<fs::path> root, uint64_t flush_interval) {
  auto opened = co_await open_local_mutable_store(std::move(root), flush_interval);
  if (!opened) {
    co_return std::unexpected(with_context(std::move(opened.error()), "Failed to create data store for repository."));
  }
  co_return opened;
}

Task<StoreResult<void>> deserialize_mutable_group(std::shared_ptr<LocalMutableStore> store, uint8_t group) {
  for (uint32_t bucket = 0; bucket < 256; ++bucket) {
    auto job = [&store, group, bucket] { return store->load_bucket_now(group, bucket); };
    // Each job is awaited before the next starts, so a failure at bucket 10 leaves 11 to 255
    // unread. Two results are nested: the outer one says whether the job ran, the inner one
    // whether the bucket loaded.
    auto loaded = co_await run_blocking(std::move(job));
    if (!loaded) {
      auto failed = error_set::trace_error_with_message<LocalStoreError>(
          error_set::new_string_error("task failed"), "mutable store deserialize task failed",
          error_set::kLocalMutableStoreErrorPosition);
      co_return std::unexpected(with_context(std::move(failed), "deserialize failed"));
    }
    if (!*loaded) co_return std::unexpected(with_context(std::move(loaded->error()), "deserialize failed"));
  }
  co_return StoreResult<void>{};
}

Task<StoreResult<void>> finish_mutable_store_upgrade(std::shared_ptr<LocalMutableStore> store) {
  if (!store->root()) {
    co_return std::unexpected(error_set::internal_from_text<LocalStoreError>("No path for mutable store upgrade",
                                                                            error_set::kMutableStoreErrorPosition));
  }
  // Buckets go first and the version second: a crash between the two leaves version 1 on disk, and
  // the next open asks for the conversion again. The other order could mark buckets as converted
  // that were not yet written.
  auto flushed = co_await store->flush(true);
  if (!flushed) co_return std::unexpected(std::move(flushed.error()));
  const fs::path path = *store->root() / kMutableVersionFile;
  auto job = [&path] { return write_store_version(path, kTypedMutableStoreVersion); };
  StoreResult<void> written;
  try {
    written = co_await base::run_blocking(std::move(job));
  } catch (const std::exception& failure) {
    // A thrown failure becomes a result here, so that it gets the same context below as a returned
    // one.
    written = std::unexpected(store_error(failure.what()));
  }
  if (!written) co_return std::unexpected(with_context(std::move(written.error()), "Failed to upgrade mutable store"));
  // Done last, so a failed version write leaves the store reporting the first format and later
  // opens still ask for the upgrade.
  store->mark_converted();
  co_return StoreResult<void>{};
}

}  // namespace vesk::storage
