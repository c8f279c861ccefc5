// The shared-store operations. Create proves the remote reachable (unless the call is offline),
// makes the store under the chosen root and, when asked, records that root as the remote's default
// in the global configuration; the two changes are not one transaction, so a failure in the second
// leaves the new store in place. The configuration is changed under its lock file from load to save.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/frame/record_text.h"
#include "api/shared_store/shared_store_bodies.h"
#include "api/shared_store/shared_store_info_event.h"
#include "base/runtime/blocking.h"
#include "error_set/error_log.h"
#include "error_set/messages/context.h"
#include "error_set/traced.h"
#include "revision/config/global_config.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_url.h"
#include "revision/repository/shared_store.h"
#include "revision/repository/shared_store_paths.h"

namespace vesk::api {
namespace {

namespace fs = std::filesystem;
using error_set::SharedStoreError;
using revision::SharedStoreResult;

constexpr std::string_view kLoadingGlobalConfig = error_set::msg::shared_store::kLoadingGlobalConfig;

// A save's failure carries "saving global config" already.
SharedStoreResult<void> saved_global_config(revision::GlobalConfigResult<void> saved) {
  if (saved) return {};
  return std::unexpected(error_set::convert_into<SharedStoreError>(std::move(saved.error())));
}

// The remote as the store records it: one trailing "/" removed.
std::string store_remote_url(const VeskStringView& given) {
  std::string url = text_of(given);
  if (url.ends_with('/')) url.pop_back();
  return url;
}

// A remote URL carrying user info (a name, a password or a token) would put it in the clear into
// the store's directory name, its configuration and the global configuration.
SharedStoreResult<void> refuse_user_info(const std::string& url) {
  const std::string redacted = revision::redact_url_user_info(url);
  if (redacted == url) return {};
  return std::unexpected(error_set::internal_from_owned_text<SharedStoreError>(
      "shared store remote URL must not carry user info: " + redacted));
}

// Connects to the remote only to prove it reachable; the connection is let go at once.
asio::awaitable<SharedStoreResult<void>> check_remote_reachable(const OperationCall& call, const std::string& url) {
  const VeskCommonArgs& common = call.context.args().record();
  revision::ConnectionTarget target{url, std::string(call.context.args().identity()), common.connection_option};
  auto connecting = revision::open_connection(std::move(target), base::Id16{});
  auto connected = co_await std::move(connecting);
  if (connected) co_return SharedStoreResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<SharedStoreError>(
      std::move(connected.error()), "Failed to connect to remote URL " + revision::redact_url_user_info(url)));
}

asio::awaitable<SharedStoreResult<void>> record_default_store(const std::string& url, const fs::path& root) {
  auto loading = revision::load_global_config();
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(locked, forward<SharedStoreError>(std::move(loaded), kLoadingGlobalConfig));
  VESK_CO_TRY_VOID(forward<SharedStoreError>(revision::set_default_shared_store(locked.config, url, root),
                                             "setting default shared store path"));
  auto saving = revision::save_global_config(std::move(locked));
  co_return saved_global_config(co_await std::move(saving));
}

asio::awaitable<SharedStoreResult<void>> create_store(const OperationCall& call, const VeskSharedStoreCreateArgs& args) {
  const std::string url = store_remote_url(args.remote_url);
  VESK_CO_TRY_VOID(refuse_user_info(url));
  const VeskCommonArgs& common = call.context.args().record();
  if (common.offline == 0) {
    auto checking = check_remote_reachable(call, url);
    VESK_CO_TRY_VOID(co_await std::move(checking));
  }
  auto choosing = revision::new_shared_store_root(url, text_of(args.path));
  VESK_CO_TRY(root, co_await std::move(choosing));
  // The common record's first switch byte asks to replace an existing store.
  const bool replace = common.skip_filters != 0;
  auto initializing = revision::initialize_shared_store(url, root, replace);
  VESK_CO_TRY_VOID(co_await std::move(initializing));
  if (args.make_default == 0) co_return SharedStoreResult<void>{};
  auto recording = record_default_store(url, root);
  co_return co_await std::move(recording);
}

// The store directory under a default entry's root, or where it was expected.
SharedStoreResult<DefaultSharedStoreReport> report_default_store(const std::string& remote,
                                                                 const revision::DefaultSharedStoreConfigValue& entry) {
  const fs::path root(entry.path_to_store);
  auto directory = revision::shared_store_directory_path(root);
  if (directory) return DefaultSharedStoreReport{remote, directory->native(), true};
  if (!directory.error().inner.is<error_set::SharedStoreNotFound>()) return std::unexpected(std::move(directory.error()));
  return DefaultSharedStoreReport{remote, (root / revision::kSharedStoreDirectory).native(), false};
}

asio::awaitable<SharedStoreResult<void>> report_stores() {
  auto reading = revision::read_global_config();
  auto read = co_await std::move(reading);
  VESK_CO_TRY(config, forward<SharedStoreError>(std::move(read), kLoadingGlobalConfig));
  std::vector<DefaultSharedStoreReport> reports;
  for (const auto& entry : config.default_shared_stores) {
    auto report = co_await base::run_blocking([&entry] { return report_default_store(entry.first, entry.second); });
    VESK_CO_TRY(found, std::move(report));
    reports.push_back(std::move(found));
  }
  send_shared_store_info_event(config.use_shared_store_automatically == true, reports);
  co_return SharedStoreResult<void>{};
}

asio::awaitable<SharedStoreResult<void>> set_use_automatically(bool enabled) {
  auto loading = revision::load_global_config();
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(locked, forward<SharedStoreError>(std::move(loaded), kLoadingGlobalConfig));
  // Switched off, the setting is left out of the file altogether.
  locked.config.use_shared_store_automatically = enabled ? std::optional<bool>(true) : std::nullopt;
  auto saving = revision::save_global_config(std::move(locked));
  co_return saved_global_config(co_await std::move(saving));
}

}  // namespace

asio::awaitable<CallOutcome> shared_store_create(OperationCall& call, const VeskSharedStoreCreateArgs& args) {
  auto creating = create_store(call, args);
  auto created = co_await std::move(creating);
  if (!created) created = std::unexpected(error_set::log_error(std::move(created.error())));
  co_return CallOutcome::from_result(created);
}

asio::awaitable<CallOutcome> shared_store_info(OperationCall&, const VeskSharedStoreInfoArgs&) {
  auto reporting = report_stores();
  co_return CallOutcome::from_result(co_await std::move(reporting));
}

asio::awaitable<CallOutcome> shared_store_set_use_automatically(OperationCall&,
                                                                const VeskSharedStoreSetUseAutomaticallyArgs& args) {
  auto setting = set_use_automatically(args.enabled != 0);
  co_return CallOutcome::from_result(co_await std::move(setting));
}

}  // namespace vesk::api
