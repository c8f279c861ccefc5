#include "revision/repository/init_directory.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_create.h"
#include "revision/branch/branch_names.h"
#include "revision/content/call_settings.h"
#include "revision/filter/filter.h"
#include "revision/repository/instance_id.h"
#include "revision/repository/instance_registry.h"
#include "revision/repository/open_or_create_shared_store.h"
#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/store_maintenance_settings.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/join_failure.h"
#include "revision/util/time.h"
#include "storage/open/local_mutable_open.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::CallError;
using InitResult = Result<RepositoryRef, CallError>;

error_set::Traced<CallError> failure_with(std::string_view message, std::string_view cause,
                                          std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<CallError>(error_set::new_string_error(cause), message, loc);
}

// A failure of a step that adds no message of its own: converted, with a frame at the caller.
template <class T, class E>
Result<T, CallError> framed(std::expected<T, error_set::Traced<E>>&& result,
                            std::source_location loc = std::source_location::current()) {
  if (result) return error_set::pass_success<T, CallError>(result);
  error_set::Traced<CallError> error = error_set::convert_into<CallError>(std::move(result.error()));
  error.trace.push(error_set::TraceFrame::at(loc));
  return std::unexpected(std::move(error));
}

bool init_entry_readable(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

asio::awaitable<bool> holds_repository_directory(fs::path root) {
  co_return co_await base::run_blocking(
      [&root] { return init_entry_readable(root / ".zub") || init_entry_readable(root / ".vesk"); });
}

asio::awaitable<std::error_code> make_init_directory(fs::path directory) {
  co_return co_await base::run_blocking([&directory] {
    std::error_code error;
    fs::create_directories(directory, error);
    return error;
  });
}

struct NewStores {
  storage::StoreHandle immutable_store;
  MutableStoreHandle mutable_store;
};

// `synced_later`: the caller syncs the repository directory whole once it is complete.
asio::awaitable<Result<NewStores, CallError>> open_disk_stores(const RepositoryConfig& config, fs::path directory,
                                                               bool synced_later) {
  RepositoryStorePlace place{std::move(directory), std::nullopt};
  const auto& use = config.shared_store_to_use;
  if (use && use->use_shared_store == true) {
    auto shared = co_await open_or_create_shared_store(config);
    VESK_CO_TRY(content_directory, forward<CallError>(std::move(shared), "Failed to create shared store"));
    place.shared_store = std::move(content_directory);
  } else if (synced_later) {
    auto marked = co_await base::run_blocking(
        [&place] { return storage::mark_new_mutable_store(place.repository_directory); });
    if (!marked) co_return std::unexpected(forward<CallError>(std::move(marked), "opening mutable store").error());
  }
  const CallSettings call = current_call_settings().value_or(CallSettings{});
  const bool verify_write = config.store && config.store->verify_write.value_or(false);
  const auto settings = store_maintenance_settings(false, call.no_store_maintenance, config.store);
  const storage::StoreConfig limits = store_config_of(settings, verify_write);
  VESK_CO_TRY(opened, co_await open_repository_stores(limits, std::move(place)));
  co_return NewStores{std::move(opened.immutable_store), std::move(opened.mutable_store.store)};
}

asio::awaitable<Result<NewStores, CallError>> open_stores(const InitDirectoryRequest& request, fs::path directory) {
  if (!request.in_memory) {
    co_return co_await open_disk_stores(request.config, std::move(directory), request.synced_whole_by_caller);
  }
  VESK_CO_TRY(stores, co_await open_in_memory_stores());
  co_return NewStores{std::move(stores.immutable_store), std::move(stores.mutable_store)};
}

FilterPairRef default_ignore_filter() {
  FilterPair rules;
  add_builtin_exclusions(rules.ignore);
  return std::make_shared<const FilterPair>(std::move(rules));
}

// The default branch, unless one of its name exists, and then the current anchor on it: the branch's
// creation reads the current anchor, so the anchor is written only once the branch is there. The
// values it needs are its own, so that nothing it reads lives in the frame of whoever started it.
asio::awaitable<Result<void, CallError>> default_branch_and_anchor(RepositoryRef context, std::string branch_name,
                                                                   base::Id16 branch_id, std::string creator) {
  auto resolved = co_await resolve_branch_id_by_name(context, branch_name);
  if (!resolved) {
    NewBranch branch{branch_name, branch_id, {}, "", creator, static_cast<uint64_t>(now_unix_millis())};
    auto creating = create_branch(context, std::move(branch), BranchCreateOptions{});
    auto created = co_await std::move(creating);
    VESK_CO_TRY_VOID(framed(std::move(created)));
  }
  auto anchored = co_await store_current_anchor_branch(context, branch_id);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(anchored), "Failed to serialize repository anchor"));
  co_return Result<void, CallError>{};
}

// The instance's registration and the configuration file, as steps of a new repository's own.
asio::awaitable<Result<void, CallError>> register_new_instance(RepositoryRef context, std::string root,
                                                               base::Id16 instance_id) {
  auto registered = co_await register_instance(std::move(context), std::move(root), instance_id);
  co_return forward<CallError>(std::move(registered), "Failed to create local store");
}

asio::awaitable<Result<void, CallError>> save_new_config(fs::path file, RepositoryConfig config, bool sync) {
  auto saved = co_await save_repository_config(std::move(file), std::move(config), sync);
  co_return framed(std::move(saved));
}

// The outcome of a step run as a task of its own; a task that ended without one (aborted by a
// runtime stop, or ended by an exception) fails with `message`, the join failure as its cause.
Result<void, CallError> joined_step(std::expected<Result<void, CallError>, base::JoinError>&& joined,
                                    std::string_view message,
                                    std::source_location loc = std::source_location::current()) {
  if (!joined) {
    return std::unexpected(error_set::trace_error_with_message<CallError>(join_failure_of(joined.error()), message, loc));
  }
  return std::move(*joined);
}

}  // namespace

asio::awaitable<InitResult> initialize_repository_directory(InitDirectoryRequest request) {
  const fs::path& root = request.root;
  const bool exists = co_await holds_repository_directory(root);
  if (exists) {
    co_return std::unexpected(error_set::new_traced<CallError>(error_set::RepositoryAlreadyExists{root.native()}));
  }

  const fs::path directory = root / ".vesk";
  const fs::path id_file = directory / "id";
  const std::error_code made = co_await make_init_directory(directory);
  if (made) {
    co_return std::unexpected(failure_with(
        fmt::format("Failed to create repository, unable to create directory {}", directory.native()), made.message()));
  }
  auto id_written = co_await write_small_file(id_file, request.repository_id);
  if (!id_written || !*id_written) {
    const std::string cause = !id_written ? "the write did not complete" : id_written->error().text();
    co_return std::unexpected(failure_with(
        fmt::format("Failed to write local repository state in created tracking directory {}", id_file.native()),
        cause));
  }
  const base::Id16 instance_id = new_instance_id();
  const fs::path instance_file = instance_id_file_path(directory);
  auto instance_written = co_await write_instance_id_file(instance_file, instance_id);
  if (!instance_written || !*instance_written) {
    co_return std::unexpected(failure_with("Failed to write local repository state", "failed to write instance ID"));
  }

  VESK_CO_TRY(stores, co_await open_stores(request, directory));
  RepositoryContext built =
      new_repository_context(root, stores.immutable_store, stores.mutable_store, request.repository_id, instance_id,
                             connection_state::Offline{}, default_ignore_filter(), true);
  auto context = std::make_shared<RepositoryContext>(with_write_token(std::move(built), request.write_token));

  // The instance's registration, the default branch with the anchor on it, and the configuration
  // file write records and files of their own, so they go on at once: each mostly waits on the
  // blocking threads. All are joined before any outcome is looked at, and a failure is reported in
  // the order the steps are listed.
  auto registering = base::spawn(register_new_instance(context, root.native(), instance_id));
  auto branching = base::spawn(default_branch_and_anchor(context, request.default_branch_name,
                                                         request.default_branch_id,
                                                         request.config.identity.value_or("")));
  auto saving = base::spawn(save_new_config(directory / "config.toml", request.config,
                                            !request.synced_whole_by_caller));
  auto registered = co_await registering.join();
  auto branched = co_await branching.join();
  auto saved = co_await saving.join();
  VESK_CO_TRY_VOID(joined_step(std::move(registered), "Failed to create local store"));
  VESK_CO_TRY_VOID(joined_step(std::move(branched), "Failed to create the default branch"));
  VESK_CO_TRY_VOID(joined_step(std::move(saved), "Failed to save the repository configuration"));
  if (!request.synced_whole_by_caller) {
    VESK_CO_TRY_VOID(co_await flush_repository_stores(stores.immutable_store, stores.mutable_store, true));
  }
  co_return context;
}

}  // namespace vesk::revision
