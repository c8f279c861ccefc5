#include "revision/repository/instance_prune.h"

#include <array>
#include <utility>

#include "revision/content/storage_bridge.h"
#include "revision/repository/instance_events.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {
namespace {

using error_set::InstanceError;

// Clears the registration, then the anchors, of `instance`; failures are dropped, the rest still go.
asio::awaitable<void> clear_instance(const RepositoryRef& context, const base::Id16& instance) {
  const std::array<MutableStoreKey, 4> keys = {
      instance_metadata_store_key(kStoreKeyNamespace, instance),
      repository_store_key(kStoreKeyNamespace, kAnchorCurrentValue, instance),
      repository_store_key(kStoreKeyNamespace, kAnchorCurrentBranchValue, instance),
      repository_store_key(kStoreKeyNamespace, kAnchorStagedValue, instance),
  };
  for (const MutableStoreKey& key : keys) {
    auto cleared = co_await context->mutable_store()->store(to_partition(context->repository_id()), key.hash,
                                                            key.key_type(), storage::MutableValue{});
    (void)cleared;
  }
}

asio::awaitable<InstanceResult<void>> flush_stores(const RepositoryRef& context) {
  if (context->immutable_store()) {
    auto content = co_await context->immutable_store()->flush(true);
    VESK_CO_TRY_VOID(forward<InstanceError>(std::move(content), "Failed to flush stores to disk"));
  }
  auto values = co_await context->mutable_store()->flush(true);
  VESK_CO_TRY_VOID(forward<InstanceError>(std::move(values), "Failed to flush stores to disk"));
  co_return InstanceResult<void>{};
}

}  // namespace

asio::awaitable<InstanceResult<size_t>> prune_instances(RepositoryRef context) {
  VESK_CO_TRY(records, co_await list_instances(context));
  size_t pruned = 0;
  for (InstanceRecord& record : records) {
    const InstancePathState path_state = co_await instance_path_state(record.path);
    if (path_state != InstancePathState::Missing) continue;
    InstanceReport report = co_await describe_instance(context, std::move(record));
    if (!context->write_token()) {
      co_return std::unexpected(error_set::make_traced(InstanceError(error_set::WriteRequired{})));
    }
    co_await clear_instance(context, report.record.id);
    report.stale = true;
    send_repository_instance_event(report);
    ++pruned;
  }
  if (pruned != 0) {
    VESK_CO_TRY_VOID(co_await flush_stores(context));
  }
  co_return pruned;
}

}  // namespace vesk::revision
