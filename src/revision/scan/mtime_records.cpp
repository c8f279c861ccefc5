#include "revision/scan/mtime_records.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/runtime/blocking_each.h"

#include "revision/repository/store_keys.h"
#include "storage/local/mutable_store.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kFileMtimeName = "file-mtime";
constexpr uint32_t kUntyped = static_cast<uint32_t>(storage::StorePartition::Untyped);
// Blocking jobs that load the 256 groups' buckets, each every kPreloadJobs-th group: as many as the
// blocking pool runs at once on a large machine, and not a job per group, which cost a small
// repository's status more thread hand-offs than all its other work.
constexpr unsigned kPreloadJobs = 32;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

storage::MutableValue mtime_value(uint64_t mtime_ms) { return base::address32_from_u64(mtime_ms).bytes; }

uint64_t mtime_of_value(const storage::MutableValue& value) {
  uint64_t mtime = 0;
  for (int i = 7; i >= 0; --i) mtime = (mtime << 8) | value[i];
  return mtime;
}

}  // namespace

base::Address file_mtime_key(const base::Id16& instance_id, const RepoPath& path) {
  return file_mtime_key_of_lower(instance_id, path.lower());
}

base::Address file_mtime_key_of_lower(const base::Id16& instance_id, std::string_view lower_path) {
  return hash_four_parts(bytes_of(kStoreKeyNamespace), bytes_of(kFileMtimeName), instance_id.bytes,
                         bytes_of(lower_path));
}

std::vector<std::optional<uint64_t>> file_mtimes_at_hand(const RepositoryContext& repository,
                                                         std::span<const base::Address> keys) {
  std::vector<std::optional<uint64_t>> recorded(keys.size());
  auto* local = dynamic_cast<storage::LocalMutableStore*>(repository.mutable_store().get());
  if (local == nullptr || keys.empty()) return recorded;
  std::vector<storage::KeyHash> hashes(keys.size());
  std::transform(keys.begin(), keys.end(), hashes.begin(), [](const base::Address& key) { return key.bytes; });
  std::vector<storage::MutableAnswerAtHand> answers(keys.size());
  local->get_many_if_at_hand(repository.repository_id().bytes, hashes, kUntyped, answers);
  for (size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i].at_hand) continue;
    recorded[i] = answers[i].value ? mtime_of_value(*answers[i].value) : uint64_t{0};
  }
  return recorded;
}

asio::awaitable<uint64_t> load_file_mtime(const RepositoryRef& repository, const RepoPath& path) {
  const MutableStoreHandle& store = repository->mutable_store();
  if (!store) co_return 0;
  const base::Address key = file_mtime_key(repository->instance_id(), path);
  auto value = co_await store->get(repository->repository_id().bytes, key.bytes, kUntyped);
  if (!value) co_return 0;
  co_return mtime_of_value(*value);
}

asio::awaitable<void> record_file_mtime(RepositoryRef repository, RepoPath path, uint64_t mtime_ms) {
  if (!repository->write_token()) co_return;
  const MutableStoreHandle& store = repository->mutable_store();
  if (!store) co_return;
  const base::Address key = file_mtime_key(repository->instance_id(), path);
  auto stored = co_await store->store(repository->repository_id().bytes, key.bytes, kUntyped,
                                      mtime_value(mtime_ms));
  (void)stored;
}

asio::awaitable<void> preload_file_mtimes(const RepositoryRef& repository) {
  auto local = std::dynamic_pointer_cast<storage::LocalMutableStore>(repository->mutable_store());
  if (!local || !local->root()) co_return;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(kPreloadJobs);
  for (unsigned first = 0; first < kPreloadJobs; ++first) {
    jobs.push_back([local, first] {
      for (unsigned group = first; group < 256; group += kPreloadJobs) {
        const auto number = static_cast<uint8_t>(group);
        const uint64_t level = local->group_level(number);
        for (uint32_t bucket = 0; bucket < level; ++bucket) (void)local->load_bucket_now(number, bucket);
      }
    });
  }
  co_await base::run_blocking_each(std::move(jobs));
}

asio::awaitable<void> finish_state_scan_entry(FileMtimeEntries entries, MutableStoreHandle store,
                                              base::Id16 repository_id) {
  if (!store || entries.empty()) co_return;
  // The local store takes the whole batch in one call; any other store one entry at a time.
  if (auto local = std::dynamic_pointer_cast<storage::LocalMutableStore>(store)) {
    std::vector<storage::MutableStoreItem> items;
    items.reserve(entries.size());
    for (; !entries.empty(); entries.pop_front()) {
      items.push_back({entries.front().key.bytes, mtime_value(entries.front().mtime_ms)});
    }
    auto stored = co_await local->store_batch(repository_id.bytes, std::move(items), kUntyped);
    (void)stored;
    co_return;
  }
  for (const FileMtimeEntry& entry : entries) {
    auto stored = co_await store->store(repository_id.bytes, entry.key.bytes, kUntyped, mtime_value(entry.mtime_ms));
    (void)stored;
  }
}

}  // namespace vesk::revision
