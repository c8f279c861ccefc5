// Opening and closing storage handles.
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "api/frame/call_runner.h"
#include "api/storage/cache_limits.h"
#include "api/storage/storage_bodies.h"
#include "api/storage/storage_call.h"
#include "base/log/log.h"
#include "error_set/sets.h"
#include "revision/path/resolve.h"
#include "storage/local/store_maintenance.h"
#include "storage/open/local_immutable_open.h"
#include "storage/open/local_mutable_open.h"

namespace vesk::api {
namespace {

constexpr std::string_view kOpenLogTarget = "vesk::storage::open";

struct HandleStores {
  std::shared_ptr<storage::ImmutableStore> immutable_store;
  std::shared_ptr<storage::MutableStore> mutable_store;
};

storage::StoreConfig cache_limits_for(const VeskCommonArgs& common, const VeskStorageOpenArgs& args) {
  if (common.unbounded_cache != 0) return {};
  const uint64_t fragments = args.cache_target_fragments;
  if (fragments >= 1 && fragments < kEvictorFragmentFloor) {
    VESK_LOG_WARN(kOpenLogTarget,
                  "cache_target_fragments={} is below the evictor's internal floor of {}; the effective fragment "
                  "cap will be the floor",
                  fragments, kEvictorFragmentFloor);
  }
  return compute_cache_limits(args.cache_target_bytes, fragments);
}

asio::awaitable<Result<HandleStores, error_set::HandleError>> open_in_memory_stores(storage::StoreConfig limits) {
  storage::ImmutableOpenOptions options;
  options.config = limits;
  auto immutable = co_await storage::open_local_immutable_store(std::move(options));
  if (!immutable) {
    co_return std::unexpected(
        forward<error_set::HandleError>(std::move(immutable), "creating in-memory immutable store").error());
  }
  storage::start_store_maintenance(*immutable, limits);
  auto opened = co_await storage::open_local_mutable_store(std::nullopt, 0);
  if (!opened) {
    co_return std::unexpected(
        forward<error_set::HandleError>(std::move(opened), "creating in-memory mutable store").error());
  }
  co_return HandleStores{std::move(*immutable), std::move(opened->store)};
}

// The repository case: the path must name a working tree with a repository directory. Opening a
// repository's own stores needs the repository layer, which this library does not provide yet.
CallOutcome repository_stores_outcome(std::string_view repository_path) {
  auto normalized = revision::normalize_repository_path(repository_path);
  const std::filesystem::path root = normalized ? *normalized : std::filesystem::path(std::string(repository_path));
  const char* directory = repository_directory_name(root);
  std::error_code error;
  if (!std::filesystem::is_directory(root / directory, error)) {
    return invalid_arguments_outcome(fmt::format("no vesk repository at {} (missing {})", root.native(), directory));
  }
  return CallOutcome::from_error(error_set::internal_from_text<error_set::HandleError>(
      "opening the stores of a repository is not yet available; open the handle with `in_memory`"));
}

std::string_view text_of(const VeskStringView& view) {
  if (view.ptr == nullptr || view.len == 0) return {};
  return std::string_view(view.ptr, view.len);
}

}  // namespace

asio::awaitable<CallOutcome> storage_open(OperationCall& call, const VeskStorageOpenArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  if (common.local != 0 && common.remote != 0) {
    co_return invalid_arguments_outcome(
        "open with `globals.local=1` and `globals.remote=1` is not allowed; the bound state cannot be both "
        "local-only and remote-only");
  }
  if (common.remote != 0 && args.has_remote_config == 0) {
    co_return invalid_arguments_outcome("`globals.remote=1` requires `has_remote_config != 0`");
  }
  storage::StoreConfig limits = cache_limits_for(common, args);
  std::string identity(call.context.args().identity());
  const std::string_view repository_path = text_of(args.repository_path);
  if (repository_path.empty() != (args.in_memory != 0)) {
    co_return invalid_arguments_outcome(
        "`repository_path` non-empty requires `in_memory == 0`; `repository_path` empty requires `in_memory == 1`");
  }
  if (!repository_path.empty()) co_return repository_stores_outcome(repository_path);
  auto stores = co_await open_in_memory_stores(std::move(limits));
  if (!stores) co_return CallOutcome::from_error(stores.error());

  auto handle = std::make_shared<StorageHandle>();
  if (args.has_remote_config != 0) {
    const std::string_view url = text_of(args.remote_config.remote_url);
    if (url.empty()) {
      co_return invalid_arguments_outcome("`remote_config.remote_url` must be non-empty when `has_remote_config != 0`");
    }
    handle->remote = std::make_shared<HandleRemote>();
    handle->remote->remote_url = std::string(url);
    handle->remote->identity = identity;
  }
  handle->identity = std::move(identity);
  handle->immutable_store = std::move(stores->immutable_store);
  handle->mutable_store = std::move(stores->mutable_store);
  handle->bound_offline = common.offline != 0;
  handle->bound_local = common.local != 0;
  handle->bound_remote = common.remote != 0;
  const uint64_t id = register_storage_handle(std::move(handle));
  send_item_event(VESK_EVENT_STORAGE_OPEN, VeskStorageOpenEventData{VeskStore{id}});
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> storage_close(OperationCall& call, const VeskStorageCloseArgs& args) {
  StorageHandleRef handle = remove_storage_handle(args.handle.handle_id);
  if (!handle) co_return invalid_arguments_outcome("storage handle is unknown or already closed");
  const bool sync = call.context.args().record().repository_task_flag != 0;
  co_await close_storage_handle(std::move(handle), sync);
  co_return CallOutcome::success();
}

}  // namespace vesk::api
