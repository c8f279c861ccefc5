#include "revision/repository/open_repository.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "error_set/boundary/transport_errors.h"
#include "revision/anchor/anchors.h"
#include "revision/content/call_settings.h"
#include "revision/filter/filter.h"
#include "revision/repository/ignore_filter.h"
#include "revision/repository/instance_id.h"
#include "revision/repository/instance_open.h"
#include "revision/repository/mutable_upgrade.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_lock.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/store_maintenance_settings.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::CallError;
using OpenResult = Result<RepositoryRef, CallError>;

constexpr std::string_view kOpenRepositoryTarget = "vesk_revision::repository";

error_set::Traced<CallError> repository_error(std::string_view message,
                                   std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_text<CallError>(message, loc);
}

// What the open learns of the identity to speak to the server as.
struct ChosenIdentity {
  std::optional<std::string> identity;
  bool from_connection = false;
};

asio::awaitable<ChosenIdentity> choose_identity(const CallSettings& call, const RepositoryConfig& config,
                                                const base::Id16& repository_id) {
  if (!call.given_identity.empty()) {
    VESK_LOG_DEBUG(kOpenRepositoryTarget, "Using given identity: {}", call.given_identity);
    co_return ChosenIdentity{call.given_identity, false};
  }
  if (config.identity) {
    VESK_LOG_DEBUG(kOpenRepositoryTarget, "Using repository config identity: {}", *config.identity);
    co_return ChosenIdentity{*config.identity, false};
  }
  if (call.offline || !config.remote_url || config.remote_url->empty()) co_return ChosenIdentity{};
  // The server may remember whom this user logged in as; a failure leaves the call without identity.
  ConnectionTarget target{*config.remote_url, {}, 0};
  auto connection = co_await open_connection(std::move(target), repository_id);
  if (!connection) co_return ChosenIdentity{};
  std::string identity = (*connection)->target().identity;
  if (identity.empty()) co_return ChosenIdentity{};
  VESK_LOG_DEBUG(kOpenRepositoryTarget, "Using cached auth identity: {}", identity);
  co_return ChosenIdentity{std::move(identity), true};
}

FilterPairRef builtin_rules() {
  FilterPair rules;
  add_builtin_exclusions(rules.ignore);
  return std::make_shared<const FilterPair>(std::move(rules));
}

// The shared pair of the repository's rules, or the built-in exclusions alone.
asio::awaitable<FilterPairRef> ignore_rules(fs::path root) {
  auto loaded = co_await load_ignore_filter(std::move(root));
  if (loaded) co_return *loaded;
  co_return builtin_rules();
}

// The repository's id file and, when that holds an id, its configuration, read in one blocking job.
// The small files an open reads under the repository lock, in one blocking job.
struct RepositoryFiles {
  IoResult<base::Id16> id;
  std::optional<ConfigResult> config;
  std::optional<IoResult<base::Id16>> instance;  // read only for a repository that has its id
};

RepositoryFiles read_repository_files(const fs::path& directory, const fs::path& config_path) {
  RepositoryFiles files{.id = read_id_file(directory / "id"), .config = std::nullopt, .instance = std::nullopt};
  if (!files.id) return files;
  files.config = read_repository_config_file(config_path);
  files.instance = read_id_file(instance_id_file_path(directory));
  return files;
}

struct OpenedStores {
  storage::StoreHandle immutable_store;
  MutableStoreHandle mutable_store;
  bool needs_upgrade = false;
};

asio::awaitable<Result<OpenedStores, CallError>> open_stores(RepositoryAccess access, const RepositoryConfig& config,
                                                             const CallSettings& call, const fs::path& directory) {
  if (access == RepositoryAccess::NoDiskAccess) {
    VESK_CO_TRY(stores, co_await open_in_memory_stores());
    co_return OpenedStores{std::move(stores.immutable_store), std::move(stores.mutable_store), false};
  }
  const StoreMaintenanceSettings settings =
      store_maintenance_settings(access != RepositoryAccess::Write, call.no_store_maintenance, config.store);
  const bool verify_write = config.store && config.store->verify_write.value_or(false);
  VESK_CO_TRY(place, co_await repository_store_place(config, directory));
  storage::StoreConfig store_config = store_config_of(settings, verify_write);
  VESK_CO_TRY(opened, co_await open_repository_stores(std::move(store_config), std::move(place)));
  co_return OpenedStores{std::move(opened.immutable_store), std::move(opened.mutable_store.store),
                         opened.mutable_store.needs_upgrade};
}

// A key-value store of the first format is converted with the server's help; without a connection
// the open cannot go on, and the store is left as it is.
asio::awaitable<Result<RemoteConnectionRef, CallError>> upgrade_mutable_store(const ConnectionState& state,
                                                                              const OpenedStores& stores,
                                                                              std::string call_id) {
  VESK_LOG_DEBUG(kOpenRepositoryTarget, "Upgrading local mutable store");
  ConnectOutcome outcome = std::unexpected(error_set::new_transport_internal_error("no remote"));
  if (const auto* connecting = std::get_if<connection_state::Connecting>(&state)) {
    outcome = co_await connecting->pending.wait();
  } else if (const auto* connected = std::get_if<connection_state::Connected>(&state)) {
    outcome = connected->connection;
  }
  if (!outcome) {
    co_return std::unexpected(repository_error("Unable to upgrade local store to current client, need a connection to server"));
  }
  auto local = std::dynamic_pointer_cast<storage::LocalMutableStore>(stores.mutable_store);
  if (!local) {
    co_return std::unexpected(error_set::trace_error_with_message<CallError>(
        error_set::new_string_error("No path for mutable store upgrade"), "Failed to create local store"));
  }
  MutableClassifyStores sources{std::move(local), stores.immutable_store, {}, {}};
  auto converting = convert_initial_mutable_store(with_server(std::move(sources), *outcome, std::move(call_id)));
  auto converted = co_await std::move(converting);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(converted), "Failed to create local store"));
  VESK_LOG_DEBUG(kOpenRepositoryTarget, "Upgraded local mutable store");
  co_return *outcome;
}

// The upgraded store now holds what the connection's server said: when that server or identity is
// not the configured one, the configuration follows the connection (saved only with write access;
// a failed save is dropped). An empty address never replaces the configured one.
asio::awaitable<void> follow_upgrade_connection(const RemoteConnection& connection, RepositoryConfig& config,
                                                const fs::path& config_path, RepositoryAccess access) {
  const ConnectionTarget target = connection.target();
  const bool other_address = !target.remote_url.empty() && target.remote_url != config.remote_url.value_or("");
  const bool other_identity = target.identity != config.identity.value_or("");
  if (!other_address && !other_identity) co_return;
  if (!target.remote_url.empty()) config.remote_url = target.remote_url;
  if (!target.identity.empty()) config.identity = target.identity;
  if (access == RepositoryAccess::Write) (void)co_await save_repository_config(config_path, config);
}

}  // namespace

asio::awaitable<OpenResult> open_repository(std::optional<WriteToken> write_token, fs::path root,
                                            RepositoryAccess access, std::optional<bool> default_directory,
                                            StoresOpenedHook stores_opened) {
  bool uses_default_dir = default_directory.value_or(true);
  if (!default_directory) {
    auto probing = base::run_blocking([&root] { return uses_default_repository_dir(root); });
    uses_default_dir = co_await std::move(probing);
  }
  const fs::path directory = root / (uses_default_dir ? ".vesk" : ".zub");
  const bool disk_access = access != RepositoryAccess::NoDiskAccess;

  // The id, the configuration and the instance id are read under the lock, in the blocking job that
  // takes it.
  const fs::path config_path = directory / "config.toml";
  RepositoryFiles files{.id = base::Id16{}, .config = std::nullopt, .instance = std::nullopt};
  std::function<void()> read_files = [&files, &directory, &config_path] {
    files = read_repository_files(directory, config_path);
  };
  RepositoryLock lock;
  if (disk_access) {
    auto locking = acquire_repository_lock(directory, std::move(read_files));
    VESK_CO_TRY(acquired, co_await std::move(locking));
    lock = std::move(acquired);
  } else {
    co_await base::run_blocking(std::move(read_files));
  }
  if (!files.id) co_return std::unexpected(repository_error("Repository not found"));
  const base::Id16 repository_id = *files.id;

  // What the call asked for decides the identity, the connection and the stores: an open outside a
  // call has nothing to decide them with.
  const std::optional<CallSettings> running = current_call_settings();
  if (!running) co_return std::unexpected(repository_error("ExecutionContext not set on VESK_CONTEXT"));
  const CallSettings& call = *running;
  if (!*files.config) co_return std::unexpected(error_set::convert_into<CallError>(std::move(files.config->error())));
  RepositoryConfig config = std::move(**files.config);

  ChosenIdentity chosen = co_await choose_identity(call, config, repository_id);
  if (chosen.from_connection && access == RepositoryAccess::Write && chosen.identity) {
    config.identity = chosen.identity;
    (void)co_await save_repository_config(config_path, config);
  }
  if (chosen.identity && current_call_identity().value_or(std::string()).empty()) {
    set_current_call_identity(*chosen.identity);
  }

  std::optional<std::string> remote_url = config.remote_url;
  if (remote_url && remote_url->empty()) remote_url.reset();
  ConnectionState remote_state =
      start_remote_connect(repository_id, call.offline, call.call_id, std::move(remote_url), chosen.identity);

  // The rules are read beside the stores' opening, which does not need them.
  auto rules_task = base::spawn(ignore_rules(root));
  VESK_CO_TRY(stores, co_await open_stores(access, config, call, directory));
  std::shared_ptr<MtimesLoaded> mtimes_preload;
  if (stores_opened && !stores.needs_upgrade) mtimes_preload = stores_opened(stores.mutable_store);
  auto rules = co_await rules_task.join();
  FilterPairRef filter = rules ? std::move(*rules) : builtin_rules();
  if (stores.needs_upgrade) {
    auto upgraded = co_await upgrade_mutable_store(remote_state, stores, call.call_id);
    VESK_CO_TRY(connection, std::move(upgraded));
    co_await follow_upgrade_connection(*connection, config, config_path, access);
  }

  // The instance id is looked up among the registrations of the repository's stores.
  auto over_stores = std::make_shared<RepositoryContext>(new_repository_context(
      root, stores.immutable_store, stores.mutable_store, repository_id, base::Id16{}, connection_state::Offline{},
      filter, uses_default_dir));
  InstanceIdRequest instance_request{directory, root.string(), disk_access, std::move(files.instance)};
  auto instance = co_await settle_instance_id(std::move(over_stores), std::move(instance_request));
  if (!instance) co_return std::unexpected(error_set::convert_into<CallError>(std::move(instance.error())));
  const base::Id16 instance_id = *instance;

  RepositoryContext context =
      new_repository_context(root, std::move(stores.immutable_store), std::move(stores.mutable_store), repository_id,
                             instance_id, std::move(remote_state), std::move(filter), uses_default_dir);
  if (lock) context = with_repository_lock(std::move(context), std::move(lock));
  const bool has_token = write_token.has_value();
  if (has_token) context = with_write_token(std::move(context), std::move(write_token));
  if (config.file) {
    context = set_direct_write(std::move(context), config.file->direct_write.value_or(false));
    context = set_direct_io(std::move(context), config.file->direct_io.value_or(false));
  }
  context = set_call_option_flag(std::move(context), !call.keep_fetched_content);
  context = with_mtimes_preload(std::move(context), std::move(mtimes_preload));
  auto repository = std::make_shared<RepositoryContext>(std::move(context));

  if (has_token) {
    // The registration and the move of old anchors touch different keys: they run together, and the
    // opening waits for the later of the two instead of both in turn.
    auto migrating = base::spawn(migrate_legacy_anchors(repository));
    std::string registered_path = root.string();
    co_await ensure_instance_registered(repository, std::move(registered_path));
    auto migrated = co_await migrating.join();
    if (!migrated) {
      co_return std::unexpected(error_set::trace_error_with_message<CallError>(join_failure_of(migrated.error()),
                                                                               "migrating legacy anchors"));
    }
    VESK_CO_TRY_VOID(forward<CallError>(std::move(*migrated), "migrating legacy anchors"));
  }
  co_return repository;
}

}  // namespace vesk::revision
