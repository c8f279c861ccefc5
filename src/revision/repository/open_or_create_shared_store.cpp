/*
 * Finds the shared store a configuration asks for, creates it when it is missing, and returns its
 * content directory. Creation goes from directory to store configuration to global default and
 * stops at the first failure. The store's configuration decides whether it exists: a directory
 * without one is set up again, with the existing directory reused. New and existing stores then
 * pass through the same regular open.
 */
#include "revision/repository/open_or_create_shared_store.h"

#include <system_error>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/url_for_log.h"
#include "revision/config/global_config.h"
#include "revision/repository/shared_store.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::SharedStoreError;

constexpr std::string_view kSharedStoreTarget = "vesk_revision::shared_store";

// Separates "not there yet", which leads to creation, from every other failure, which is handed to
// the caller so that a store that cannot be read is not overwritten.
bool is_missing(const error_set::Traced<SharedStoreError>& error) {
  return error.inner.kind() == error_set::ErrorKind::SharedStoreNotFound;
}

asio::awaitable<SharedStoreResult<void>> make_shared_store_directory(fs::path directory) {
  auto made = co_await base::run_blocking([&directory] {
    // With an error code the call reports filesystem failures without throwing. Missing parents
    // are created too, and a directory that already exists is no error.
    std::error_code error;
    fs::create_directories(directory, error);
    return error;
  });
  // An error code converts to true when it holds an error, so `!made` is the success case.
  if (!made) co_return SharedStoreResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<SharedStoreError>(
      error_set::new_string_error(made.message()), "creating shared store directory " + directory.string()));
}

asio::awaitable<SharedStoreResult<void>> record_as_default(const std::string& remote_url, fs::path root) {
  auto loaded = co_await load_global_config();
  // The loaded object is changed in place and then moved into the save, so a failed load or change
  // leaves the global configuration unwritten.
  VESK_CO_TRY(locked, forward<SharedStoreError>(std::move(loaded), "loading global config"));
  VESK_CO_TRY_VOID(forward<SharedStoreError>(set_default_shared_store(locked.config, remote_url, root),
                                             "setting default shared store path"));
  auto saved = co_await save_global_config(std::move(locked));
  co_return forward<SharedStoreError>(std::move(saved), "saving global config");
}

// Makes the store of `remote_url` in `content_directory` (below `root`) known: its directory and
// configuration, then the global default.
asio::awaitable<SharedStoreResult<void>> create_store(const std::string& remote_url, fs::path root,
                                                      fs::path content_directory) {
  VESK_CO_TRY_VOID(co_await make_shared_store_directory(content_directory));
  VESK_LOG_WARN(kSharedStoreTarget, "Creating new shared store for remote {}", base::url_for_log(remote_url));
  fs::path config_file = content_directory / kSharedStoreConfigFile;
  SharedStoreConfig store_config = new_shared_store_config(remote_url);
  auto written = co_await write_config_file(std::move(config_file), std::move(store_config));
  VESK_CO_TRY_VOID(forward<SharedStoreError>(std::move(written), "saving shared store config"));
  // Recorded last, so the global default never names a store whose directory or configuration
  // could not be written.
  co_return co_await record_as_default(remote_url, std::move(root));
}

}  // namespace

asio::awaitable<SharedStoreResult<fs::path>> open_or_create_shared_store(RepositoryConfig config) {
  const std::optional<std::string> path = config.shared_store_to_use ? config.shared_store_to_use->shared_store_path
                                                                     : std::nullopt;
  VESK_CO_TRY(root, co_await resolve_shared_store_path(path, config.remote_url));
  auto found = co_await base::run_blocking([&root] { return shared_store_directory_path(root); });
  if (!found && !is_missing(found.error())) co_return std::unexpected(std::move(found.error()));
  // When no directory was found, the standard subdirectory of the root is used, and the missing
  // configuration there then triggers creation.
  const fs::path content_directory = found ? *found : root / kSharedStoreDirectory;
  auto existing = co_await load_shared_store_config(content_directory);
  if (!existing) {
    if (!is_missing(existing.error())) co_return std::unexpected(std::move(existing.error()));
    // Without a configuration the directory is not a shared store yet (or its creation broke off).
    const std::string remote_url = config.remote_url.value_or("");
    VESK_CO_TRY_VOID(co_await create_store(remote_url, root, content_directory));
  }
  // `config` is moved away here, so everything needed from it must be read before this line. An
  // open that succeeds without naming a directory falls back to the one worked out above.
  VESK_CO_TRY(opened, co_await open_repository_shared_store(std::move(config)));
  if (!opened) co_return content_directory;
  co_return std::move(*opened);
}

}  // namespace vesk::revision
