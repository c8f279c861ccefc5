// Opening and closing storage handles.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "api/frame/call_runner.h"
#include "api/storage/cache_limits.h"
#include "api/storage/storage_bodies.h"
#include "api/storage/storage_call.h"
#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "error_set/sets.h"
#include "revision/path/resolve.h"
#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_stores.h"

namespace vesk::api {
namespace {

constexpr std::string_view kOpenLogTarget = "vesk::storage::open";

namespace fs = std::filesystem;

// The result type carries this pair or an error, so a failed second open cannot hand out a lone
// first store; storage_open moves each pointer into the handle.
struct HandleStores {
  std::shared_ptr<storage::ImmutableStore> immutable_store;
  std::shared_ptr<storage::MutableStore> mutable_store;
};

// A set `unbounded_cache` wins over both targets: a default StoreConfig is returned before they
// are read. The warning covers 1 up to one less than the floor. Zero passes without a warning, and
// a low number is handed to compute_cache_limits as given, not raised here.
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

// The stores of the repository of the working tree `root`, opened the way opening the repository does: a
// store this process has open for the same directory is shared, and the cache limits apply to the
// content store.
asio::awaitable<Result<HandleStores, error_set::HandleError>> open_repository_stores(const fs::path& root,
                                                                                      storage::StoreConfig limits) {
  // The lambda borrows `root`, which holds because the work is awaited in the next statement,
  // while the caller's path is still alive.
  auto naming = base::run_blocking([&root] { return root / repository_directory_name(root); });
  const fs::path directory = co_await std::move(naming);
  auto config = co_await revision::load_repository_config(root);
  if (!config) co_return std::unexpected(error_set::convert_into<error_set::HandleError>(std::move(config.error())));
  auto place = co_await revision::repository_store_place(*config, directory);
  if (!place) co_return std::unexpected(error_set::convert_into<error_set::HandleError>(std::move(place.error())));
  // The repository's setting can only switch write verification on; false or absent leaves
  // `limits` as it came. This has to happen before `limits` is moved into the store opening below.
  if (config->store && config->store->verify_write.value_or(false)) limits.verify_write = true;
  auto immutable = co_await revision::open_repository_immutable_store(std::move(limits), *place);
  if (!immutable) {
    co_return std::unexpected(error_set::convert_into<error_set::HandleError>(std::move(immutable.error())));
  }
  // Both stores are opened from the same `place`, so they belong to one repository. If this second
  // opening fails, returning drops the reference to the content store just opened.
  auto opened = co_await revision::open_repository_mutable_store(*place);
  if (!opened) co_return std::unexpected(error_set::convert_into<error_set::HandleError>(std::move(opened.error())));
  co_return HandleStores{std::move(*immutable), std::move(opened->store)};
}

// No root means in-memory stores. `root` is taken by value so that it lives in this coroutine's
// frame for as long as open_repository_stores refers to it.
asio::awaitable<Result<HandleStores, error_set::HandleError>> open_handle_stores(std::optional<fs::path> root,
                                                                                  storage::StoreConfig limits) {
  if (root) co_return co_await open_repository_stores(*root, std::move(limits));
  auto stores = co_await revision::open_in_memory_stores(std::move(limits));
  if (!stores) co_return std::unexpected(error_set::convert_into<error_set::HandleError>(std::move(stores.error())));
  co_return HandleStores{std::move(stores->immutable_store), std::move(stores->mutable_store)};
}

// When normalizing fails, the text is used as the path unchanged, so the directory check that
// follows decides and its message shows what the caller passed.
fs::path working_tree_root(std::string_view repository_path) {
  auto normalized = revision::normalize_repository_path(repository_path);
  return normalized ? *normalized : fs::path(std::string(repository_path));
}

// Invalid arguments when `root` is no working tree with a repository directory.
std::optional<CallOutcome> missing_repository_outcome(const fs::path& root) {
  const char* directory = repository_directory_name(root);
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so a directory that cannot
  // be examined is reported the same way as one that does not exist.
  if (fs::is_directory(root / directory, error)) return std::nullopt;
  return invalid_arguments_outcome(fmt::format("no vesk repository at {} (missing {})", root.native(), directory));
}

// The result borrows the caller's memory and owns nothing, so text that must outlive the call has
// to be copied, as storage_open does with the remote URL.
std::string_view open_text_of(const VeskStringView& view) {
  if (view.ptr == nullptr || view.len == 0) return {};
  return std::string_view(view.ptr, view.len);
}

}  // namespace

// The handle is filled completely before it is registered, so its id can never lead another call
// to a half-bound handle. Every refusal returns before registration, and stores already opened are
// then released with the local variables.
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
  // Copied once because it is needed in two places after the suspensions below: the remote part
  // takes a copy, then the handle takes the string by move, so that order matters.
  std::string identity(call.context.args().identity());
  const std::string_view repository_path = open_text_of(args.repository_path);
  // Exactly one of path and in-memory must be chosen. A path with `in_memory` 0 compares false
  // with false and passes; no path with `in_memory` 0 compares true with false and is refused, as
  // is a path with `in_memory` 1.
  if (repository_path.empty() != (args.in_memory != 0)) {
    co_return invalid_arguments_outcome(
        "`repository_path` non-empty requires `in_memory == 0`; `repository_path` empty requires `in_memory == 1`");
  }
  std::optional<fs::path> root;
  if (!repository_path.empty()) {
    root = working_tree_root(repository_path);
    // The check runs before any store is opened, so a wrong path gives an argument error that
    // names the directory instead of a store error. The lambda owns its copy of the path.
    auto checking = base::run_blocking([at = *root] { return missing_repository_outcome(at); });
    std::optional<CallOutcome> missing = co_await std::move(checking);
    if (missing) co_return std::move(*missing);
  }
  auto stores = co_await open_handle_stores(std::move(root), std::move(limits));
  if (!stores) co_return CallOutcome::from_error(stores.error());

  auto handle = std::make_shared<StorageHandle>();
  if (args.has_remote_config != 0) {
    const std::string_view url = open_text_of(args.remote_config.remote_url);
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
  // The modes given at open stay with the handle; a later call's mode is resolved from the handle
  // together with that call's own arguments.
  handle->bound_offline = common.offline != 0;
  handle->bound_local = common.local != 0;
  handle->bound_remote = common.remote != 0;
  const uint64_t id = register_storage_handle(std::move(handle));
  // The success outcome carries no id, so this event is how the caller learns it.
  send_record_event(VESK_EVENT_STORAGE_OPEN, VeskStorageOpenEventData{VeskStore{id}});
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> storage_close(OperationCall& call, const VeskStorageCloseArgs& args) {
  // Taking the handle out of the registry comes first, so a second close of the same id finds
  // nothing and is refused instead of closing the stores twice.
  StorageHandleRef handle = remove_storage_handle(args.handle.handle_id);
  if (!handle) co_return invalid_arguments_outcome("storage handle is unknown or already closed");
  const bool sync = call.context.args().record().repository_task_flag != 0;
  co_await close_storage_handle(std::move(handle), sync);
  co_return CallOutcome::success();
}

}  // namespace vesk::api
