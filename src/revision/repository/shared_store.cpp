/*
 * Creates shared stores on disk, and finds and checks the one a repository is configured to use.
 * Creation clears the place, opens both stores, writes the configuration and closes the stores
 * again. Opening resolves the root, picks the content directory in it, loads the configuration and
 * compares remotes. The configuration file ties the two together: a directory without one does not
 * load as a shared store. Lambdas for the blocking pool capture coroutine locals by reference,
 * which holds because each call is awaited before those locals go away.
 */
#include "revision/repository/shared_store.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/fs/lock_file.h"
#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "revision/config/config_file.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/global_config.h"
#include "revision/path/resolve.h"
#include "revision/repository/repository_url.h"
#include "revision/util/fs.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_store.h"
#include "storage/local/store_maintenance.h"
#include "storage/open/local_immutable_open.h"
#include "storage/open/local_mutable_open.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::SharedStoreError;
using TracedShared = error_set::Traced<SharedStoreError>;

constexpr std::string_view kLoadingLegacyConfig = "Loading legacy shared store config";
constexpr std::string_view kMigratingConfig = "migrating global config";

// Seconds from a change of the mutable store to its delayed write, as for the content store's index.
constexpr uint64_t kMutableFlushInterval = storage::MaintenanceTuning{}.index_write_delay;

// `loc` is a default argument so that it takes the place of the call; the trace then names the
// step that failed rather than this helper.
TracedShared not_found(const fs::path& path, std::source_location loc = std::source_location::current()) {
  return error_set::new_traced<SharedStoreError>(error_set::SharedStoreNotFound{path.native()}, loc);
}

TracedShared internal_text(std::string_view text, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_text<SharedStoreError>(text, loc);
}

// Follows links, so a link that leads nowhere counts as absent. Any other failure of `stat`, such
// as a directory that may not be searched, reads as absent too.
bool metadata_readable(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

asio::awaitable<bool> file_present(fs::path path) {
  co_return co_await base::run_blocking([&path] { return metadata_readable(path); });
}

// `file` is a reference held across a suspension, so the caller must keep the path alive until the
// result has been awaited.
asio::awaitable<SharedStoreResult<SharedStoreConfig>> read_current_config(const fs::path& file) {
  auto config = co_await read_config_file<SharedStoreConfig>(file);
  co_return forward<SharedStoreError>(std::move(config), "Loading shared store config");
}

// The legacy configuration, read strictly: it is removed once moved, so a file that cannot be read
// must not pass for an empty configuration.
SharedStoreResult<SharedStoreConfig> read_legacy_config(const fs::path& file) {
  auto text = read_config_file_text(file);
  if (!text) {
    return std::unexpected(error_set::trace_error_with_message<SharedStoreError>(text.error(), "reading config file"));
  }
  // No text at all is reported as a missing store, naming the directory and not the file.
  if (!*text) return std::unexpected(not_found(file.parent_path()));
  // TOML is defined as UTF-8, so other bytes are refused before the reader sees them.
  if (!base::is_valid_utf8(**text)) return std::unexpected(internal_text("config file is not valid UTF-8"));
  auto config = read_shared_store_config_toml(**text);
  if (!config) {
    return std::unexpected(
        error_set::trace_error_with_message<SharedStoreError>(std::move(config.error()), "failed to parse config"));
  }
  return std::move(*config);
}

// The lock belongs to the returned guard, so the caller has to keep that guard for as long as the
// file needs protection.
asio::awaitable<SharedStoreResult<base::LockFileGuard>> lock_config(const fs::path& file) {
  auto locked = co_await base::run_blocking([&file] { return base::lock_file_beside(file); });
  if (!locked) co_return std::unexpected(internal_text("Failed acquiring lock " + locked.error().text()));
  co_return std::move(*locked);
}

// Moves "global.toml" to "shared_store.toml". Under the lock beside the current file, so that of two
// processes migrating at once the second finds the current file and reads it instead.
asio::awaitable<SharedStoreResult<SharedStoreConfig>> migrate_legacy_config(const fs::path& content_directory) {
  const fs::path current = content_directory / kSharedStoreConfigFile;
  const fs::path legacy = content_directory / kLegacySharedStoreConfigFile;
  // `lock` is not used again but must live to the end of the coroutine: released earlier, it would
  // let a second process in between the write and the removal.
  VESK_CO_TRY(lock, forward(co_await lock_config(current), kMigratingConfig));
  // The caller looked without the lock, so that answer may be out of date by now.
  const bool migrated = co_await file_present(current);
  if (migrated) co_return co_await read_current_config(current);
  auto read = co_await base::run_blocking([&legacy] { return read_legacy_config(legacy); });
  VESK_CO_TRY(config, forward(std::move(read), kLoadingLegacyConfig));
  // Written before the legacy file is removed: a crash in between leaves both files, and the next
  // load takes the current one. In the other order a crash could lose the configuration.
  VESK_CO_TRY_VOID(forward<SharedStoreError>(co_await write_config_file(current, config), kMigratingConfig));
  auto removed = co_await remove_path_forced(legacy);
  // A failed removal fails this load although the current file is already in place; a later load
  // finds that file first and does not come here again.
  if (!removed) {
    co_return std::unexpected(error_set::trace_error_with_message<SharedStoreError>(
        error_set::new_string_error(removed.error().text()), "removing redundant legacy global config"));
  }
  co_return config;
}

void send_shared_store_created(const fs::path& content_directory) {
  auto text = std::make_shared<std::string>(content_directory.native());
  // `data` points into the heap string, not into the pointer. Moving the pointer into the event
  // leaves the characters where they are, so the view stays valid while the event holds the
  // string.
  const VeskCString data{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_SHARED_STORE_SAVED, data, std::move(text));
}

// An entry of any kind at `path`, a link that leads nowhere included.
bool entry_present(const fs::path& path) {
  struct stat metadata {};
  return ::lstat(path.c_str(), &metadata) == 0;
}

SharedStoreResult<fs::path> root_below(const fs::path& parent, std::string_view remote_url) {
  const std::string name = shared_store_directory_name(remote_url);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(internal_text("remote url gives no usable shared store directory name"));
  }
  return parent / name;
}

// Clears the place of a new store: an existing entry is refused or, when replacing, removed.
asio::awaitable<SharedStoreResult<void>> clear_store_directory(const fs::path& store_directory, bool replace) {
  // Looks at the entry itself and not at a link's target, so a dangling link is also refused or
  // removed instead of passing for a free place.
  const bool present = co_await base::run_blocking([&store_directory] { return entry_present(store_directory); });
  if (!present) co_return SharedStoreResult<void>{};
  if (!replace) {
    co_return std::unexpected(error_set::internal_from_owned_text<SharedStoreError>(
        "Found existing shared store at " + store_directory.native()));
  }
  auto removing = remove_entry_forced(store_directory);
  auto removed = co_await std::move(removing);
  if (!removed) {
    co_return std::unexpected(error_set::trace_error_with_message<SharedStoreError>(
        error_set::new_string_error(removed.error().text()), "removing shared store at " + store_directory.native()));
  }
  co_return SharedStoreResult<void>{};
}

// Stops the new stores' background work and writes what they hold, so that the store is complete on
// disk when its creator lets go of it.
asio::awaitable<SharedStoreResult<void>> close_new_stores(SharedStoreStores stores) {
  // Background work stops first, so that it does not change the content store after the flush. The
  // content store is then written before the mutable store, whose keys may name that content. The
  // first failure returns at once and skips the later steps.
  auto stopped = co_await stores.immutable_store->shutdown();
  VESK_CO_TRY_VOID(forward<SharedStoreError>(std::move(stopped), "creating immutable store"));
  auto written = co_await stores.immutable_store->flush(true);
  VESK_CO_TRY_VOID(forward<SharedStoreError>(std::move(written), "creating immutable store"));
  auto flushed = co_await stores.mutable_store->flush(true);
  VESK_CO_TRY_VOID(forward<SharedStoreError>(std::move(flushed), "creating mutable store"));
  co_return SharedStoreResult<void>{};
}

// g++ 12 at -O3 falsely reports the copies inside std::string's operator+ below as writing past the
// largest object (-Wstringop-overflow) and, with that off, as a copy between overlapping objects
// (-Wrestrict): the range it derives for the copied length includes lengths no string can have. The
// code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
// Quoted for the mismatch message, without the user info a URL may carry.
std::string quoted_remote(const std::optional<std::string>& url) {
  return "\"" + redact_url_user_info(url.value_or("")) + "\"";
}
#pragma GCC diagnostic pop

}  // namespace

SharedStoreConfig new_shared_store_config(std::string remote_url) {
  StoreConfig limits;
  limits.max_capacity = 2'000'000;
  limits.eviction_delay = std::chrono::seconds(30);
  // The first factor is 64 bits wide so that the whole product is: 10,737,418,240 does not fit a
  // 32-bit int.
  limits.max_size = uint64_t{10} * 1024 * 1024 * 1024;
  limits.compaction_delay = std::chrono::seconds(50);
  return SharedStoreConfig{std::move(remote_url), limits};
}

asio::awaitable<SharedStoreResult<SharedStoreConfig>> load_shared_store_config(fs::path content_directory) {
  const fs::path current = content_directory / kSharedStoreConfigFile;
  const bool present = co_await file_present(current);
  // Once the current file exists, a failure to read or parse it is returned; the legacy file is
  // not tried in its place.
  if (present) co_return co_await read_current_config(current);
  const bool legacy_present = co_await file_present(content_directory / kLegacySharedStoreConfigFile);
  if (legacy_present) co_return co_await migrate_legacy_config(content_directory);
  // A migration writes the current file before it removes the older one: when the older one has
  // gone since the first look, the current one is there.
  const bool present_now = co_await file_present(current);
  if (present_now) co_return co_await read_current_config(current);
  co_return std::unexpected(not_found(content_directory));
}

// Does not check for a store already in `content_directory`; `initialize_shared_store` clears the
// place before it calls this.
asio::awaitable<SharedStoreResult<SharedStoreStores>> create_shared_store(std::string remote_url,
                                                                          fs::path content_directory) {
  SharedStoreConfig config = new_shared_store_config(std::move(remote_url));
  storage::ImmutableOpenOptions options;
  options.root = content_directory;
  // The dereference relies on `new_shared_store_config` always filling in `store_config`.
  options.config = *config.store_config;
  auto opened = co_await storage::open_local_immutable_store(std::move(options));
  VESK_CO_TRY(immutable_store, forward<SharedStoreError>(std::move(opened), "creating immutable store"));
  storage::start_store_maintenance(immutable_store, *config.store_config);
  auto data_store = co_await storage::create_local_data_store(content_directory, kMutableFlushInterval);
  VESK_CO_TRY(mutable_store, forward<SharedStoreError>(std::move(data_store), "creating mutable store"));
  // Sent before the configuration is written, so the event alone does not mean that the creation
  // succeeded.
  send_shared_store_created(content_directory);
  // `config` is moved away here, so its limits have to be read before this line.
  auto saved = co_await write_config_file(content_directory / kSharedStoreConfigFile, std::move(config));
  VESK_CO_TRY_VOID(forward<SharedStoreError>(std::move(saved), "saving shared store config"));
  co_return SharedStoreStores{std::move(immutable_store), std::move(mutable_store.store)};
}

// Works out a path only; neither branch creates the directory.
asio::awaitable<SharedStoreResult<fs::path>> new_shared_store_root(std::string remote_url, std::string parent) {
  if (parent.empty()) {
    // For a remote that already has a directory under its legacy name, the default is that
    // directory.
    auto root = co_await base::run_blocking([&remote_url] { return default_shared_store_path(remote_url); });
    co_return forward(std::move(root), "failed to make default shared store path");
  }
  auto absolute = co_await base::run_blocking([&parent] { return normalize_repository_path(parent); });
  VESK_CO_TRY(parent_path, forward<SharedStoreError>(std::move(absolute), "resolving shared store path"));
  co_return root_below(parent_path, remote_url);
}

asio::awaitable<SharedStoreResult<fs::path>> initialize_shared_store(std::string remote_url, fs::path root,
                                                                     bool replace) {
  fs::path store_directory = root / kSharedStoreDirectory;
  // Has to precede the creation, which would otherwise work in whatever lies there. If a later
  // step fails, the partly made directory stays, and a new attempt is refused unless `replace` is
  // set.
  VESK_CO_TRY_VOID(co_await clear_store_directory(store_directory, replace));
  auto creating = create_shared_store(std::move(remote_url), store_directory);
  VESK_CO_TRY(stores, co_await std::move(creating));
  // The handles move into the closing step, so none is left here once it ends. Without it, the
  // mutable store's last changes would still wait for their delayed write.
  auto closing = close_new_stores(std::move(stores));
  VESK_CO_TRY_VOID(co_await std::move(closing));
  co_return store_directory;
}

asio::awaitable<SharedStoreResult<std::optional<fs::path>>> open_repository_shared_store(RepositoryConfig config) {
  const auto& use = config.shared_store_to_use;
  // A missing section and a flag that is not true both mean that the repository keeps its own
  // stores.
  if (!use || use->use_shared_store != true) co_return std::optional<fs::path>();
  VESK_CO_TRY(root, co_await resolve_shared_store_path(use->shared_store_path, config.remote_url));
  VESK_CO_TRY(content_directory, co_await base::run_blocking([&root] { return shared_store_directory_path(root); }));
  auto store_config = co_await load_shared_store_config(content_directory);
  // Whatever made the load fail, the caller gets `SharedStoreNotFound` with the directory, so an
  // unreadable configuration looks the same as a missing one.
  if (!store_config) co_return std::unexpected(not_found(content_directory));
  // The store's remote is the first argument and is checked first, so when both are missing the
  // error speaks of the shared store.
  auto matched = shared_store_remote_matches(store_config->remote_url, config.remote_url);
  if (!matched) co_return std::unexpected(error_set::convert_into<SharedStoreError>(std::move(matched.error())));
  if (!*matched) {
    co_return std::unexpected(internal_text(
        fmt::format("Loading the shared store for a repo with remote url {} but the shared store had the remote url {}",
                    quoted_remote(config.remote_url), quoted_remote(store_config->remote_url))));
  }
  co_return std::optional<fs::path>(std::move(content_directory));
}

}  // namespace vesk::revision
