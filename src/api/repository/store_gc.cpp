// Garbage collection: one maintenance pass over the repository's local content store, bounded by the
// `store` table of the repository's configuration.
#include <filesystem>
#include <memory>
#include <utility>

#include "api/frame/repository_call.h"
#include "api/repository/store_bodies.h"
#include "base/runtime/blocking.h"
#include "revision/repository/repository_config_file.h"
#include "storage/local/maintenance_progress.h"
#include "storage/local/store_maintenance.h"

namespace vesk::api {
namespace {

using error_set::CallError;

// Reads two size bounds from the configuration file and hands them to a single maintenance run on
// the immutable store. repository_gc wraps collect in an operation, and call_with_repository
// supplies that operation with a repository opened for writing. collect awaits configured_bounds
// first, so a repository without a working tree, or a configuration that fails to read, ends the
// call before the store is touched.
struct MaintenanceBounds {
  uint64_t max_size = 0;      // compaction; 0: no compaction
  uint64_t max_capacity = 0;  // eviction; 0: no eviction
};

asio::awaitable<Result<MaintenanceBounds, CallError>> configured_bounds(const revision::RepositoryContext& repository) {
  if (!repository.working_tree_root()) {
    co_return std::unexpected(
        error_set::new_traced<CallError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  const std::filesystem::path file =
      *repository.working_tree_root() / (repository.uses_default_dir() ? ".vesk" : ".zub") / "config.toml";
  // The file read blocks, so it goes through run_blocking rather than running directly in the
  // coroutine; the lambda owns a copy of the path.
  auto reading = base::run_blocking([file] { return revision::read_repository_config_file(file); });
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(error_set::convert_into<CallError>(std::move(read.error())));
  const revision::RepositoryConfig& config = *read;
  MaintenanceBounds bounds;
  // An absent table and an absent key both end as 0: a table with max_size 1000 and no
  // max_capacity gives {1000, 0}, which compacts but evicts nothing.
  if (config.store) {
    bounds.max_size = config.store->max_size.value_or(0);
    bounds.max_capacity = config.store->max_capacity.value_or(0);
  }
  co_return bounds;
}

asio::awaitable<CallOutcome> collect(revision::RepositoryRef repository, bool durable) {
  auto bounds = co_await configured_bounds(*repository);
  if (!bounds) co_return CallOutcome::from_error(bounds.error());
  std::weak_ptr<storage::ImmutableStore> store = repository->immutable_store();
  co_await storage::one_shot_maintenance(store, bounds->max_size, bounds->max_capacity, durable,
                                         storage::provided_maintenance_progress());
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> repository_gc(OperationCall& call, const VeskRepositoryGcArgs&) {
  // Copied to a plain bool so that the operation needs nothing from `call` when it runs.
  const bool durable = call.context.args().record().repository_task_flag != 0;
  RepositoryOperation operation = [durable](revision::RepositoryRef repository) {
    return collect(std::move(repository), durable);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
