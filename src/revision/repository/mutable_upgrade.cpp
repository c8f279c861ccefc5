#include "revision/repository/mutable_upgrade.h"

#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/async_mutex.h"
#include "base/runtime/join_set.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "revision/content/remote_session_source.h"
#include "storage/local/local_store_error.h"
#include "storage/open/local_mutable_open.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kMutableUpgradeTarget = "vesk_revision::store::mutable";
// Buckets classified at once; each task holds one bucket's copy.
constexpr size_t kMaxPendingBuckets = 256;

struct ConvertedBucket {
  uint8_t group = 0;
  uint32_t bucket = 0;
  storage::MutableBucket contents;
};

asio::awaitable<storage::StoreResult<ConvertedBucket>> convert_bucket(uint8_t group, uint32_t bucket,
                                                                      MutableClassifyStores stores) {
  auto classified = co_await classify_mutable_entries(group, bucket, std::move(stores));
  if (!classified) co_return std::unexpected(std::move(classified.error()));
  co_return ConvertedBucket{group, bucket, std::move(*classified)};
}

using BucketOutcome = std::expected<storage::StoreResult<ConvertedBucket>, base::JoinError>;

// Keeps a finished bucket; the first failure is kept and the later ones dropped.
void take(BucketOutcome outcome, std::vector<ConvertedBucket>& converted,
          std::optional<storage::StoreError>& failure) {
  if (failure) return;
  if (!outcome) {
    failure = error_set::trace_error_with_message<error_set::LocalStoreError>(
        error_set::new_string_error("task failed"), "mutable store serialize task failed",
        error_set::kLocalMutableStoreErrorPosition);
  } else if (!*outcome) {
    failure = storage::with_context(std::move(outcome->error()), "Failed to migrate initial version to typed version");
  } else {
    converted.push_back(std::move(**outcome));
  }
}

// The storage session of the call on the repository `scope`, started on first use.
class ScopeSessionSource final : public CachedSessionSource {
 public:
  ScopeSessionSource(RemoteConnectionRef connection, std::string call_id, base::Id16 scope)
      : connection_(std::move(connection)), call_id_(std::move(call_id)), scope_(scope) {}

 protected:
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session() override {
    co_return co_await connection_->start_session(call_id_, scope_);
  }

 private:
  const RemoteConnectionRef connection_;
  const std::string call_id_;
  const base::Id16 scope_;
};

// Whether the server holds `address` for `scope`: its query answers zero for content it holds.
asio::awaitable<bool> server_holds(RemoteConnectionRef connection, std::string call_id, base::Id16 scope,
                                   base::Address address) {
  auto started = co_await connection->start_session(std::move(call_id), scope);
  if (!started || !started->client) co_return false;
  std::vector<base::AddressWithId> asked{base::address_with_zero_id(address)};
  auto asking = started->client->query(started->session_id, std::move(asked));
  auto answer = co_await std::move(asking);
  co_return answer && !answer->empty() && (*answer)[0] == 0;
}

}  // namespace

MutableClassifyStores with_server(MutableClassifyStores stores, RemoteConnectionRef connection, std::string call_id) {
  stores.remote_holds = [connection, call_id](base::Id16 scope, base::Address address) {
    return server_holds(connection, call_id, scope, address);
  };
  stores.remote_reads = [connection, call_id](const base::Id16& scope) -> storage::RemoteSource {
    return std::make_shared<ScopeSessionSource>(connection, call_id, scope);
  };
  return stores;
}

asio::awaitable<storage::StoreResult<void>> convert_initial_mutable_store(MutableClassifyStores stores) {
  const std::shared_ptr<storage::LocalMutableStore> store = stores.mutable_store;
  if (!store->holds_initial_format()) co_return storage::StoreResult<void>{};
  // Repositories of one shared store may be opened side by side: one conversion at a time, and a
  // store another open converted meanwhile is left alone.
  static base::AsyncMutex* const converting = new base::AsyncMutex();
  auto guard = co_await converting->lock();
  if (!store->holds_initial_format()) co_return storage::StoreResult<void>{};
  VESK_LOG_INFO(kMutableUpgradeTarget, "Upgrading mutable store from initial to typed items");
  if (!store->root()) {
    co_return std::unexpected(error_set::internal_from_text<error_set::LocalStoreError>(
        "No path for mutable store upgrade", error_set::kMutableStoreErrorPosition));
  }

  // Every bucket is classified before any is put back: a classification looks values up under the
  // keys of the first format, in any bucket.
  std::vector<ConvertedBucket> converted;
  std::optional<storage::StoreError> failure;
  base::JoinSet<storage::StoreResult<ConvertedBucket>> tasks;
  for (unsigned group = 0; group < 256 && !failure; ++group) {
    const uint64_t level = store->group_level(static_cast<uint8_t>(group));
    for (uint64_t bucket = 0; bucket < level && !failure; ++bucket) {
      tasks.spawn(convert_bucket(static_cast<uint8_t>(group), static_cast<uint32_t>(bucket), stores));
      while (tasks.size() > kMaxPendingBuckets) take(std::move(*co_await tasks.join_next()), converted, failure);
    }
  }
  while (auto outcome = co_await tasks.join_next()) take(std::move(*outcome), converted, failure);
  if (failure) co_return std::unexpected(std::move(*failure));

  for (ConvertedBucket& bucket : converted) {
    // An empty bucket stays as it is: it has no file to rewrite.
    if (bucket.contents.entries.empty()) continue;
    auto replaced = store->replace_bucket_now(bucket.group, bucket.bucket, std::move(bucket.contents));
    if (!replaced) {
      co_return std::unexpected(
          storage::with_context(std::move(replaced.error()), "Failed to migrate initial version to typed version"));
    }
  }
  co_return co_await storage::finish_mutable_store_upgrade(store);
}

}  // namespace vesk::revision
