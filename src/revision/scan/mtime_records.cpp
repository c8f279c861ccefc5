#include "revision/scan/mtime_records.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/runtime.h"
#include "revision/scan/tree_preload.h"

#include "revision/repository/store_keys.h"
#include "storage/local/mutable_store.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kFileMtimeName = "file-mtime";
constexpr uint32_t kUntyped = static_cast<uint32_t>(storage::StorePartition::Untyped);
// The preload's blocking jobs take the groups one after another, each the next group no job has taken,
// until none is left. It starts with one job, and a job that has loaded for kHelperAfter without
// running out of groups asks for one more, up to kPreloadJobs: a group not on disk costs nothing, so a
// small store's few groups are loaded by the one job, with no thread started for others, while a large
// store's are shared out among more jobs as its loading goes on. The preload runs beside a call's
// other steps, so its jobs wait behind theirs on the blocking pool, and theirs never behind its.
constexpr unsigned kPreloadJobs = 4;
constexpr auto kHelperAfter = std::chrono::microseconds(1000);

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

base::Address file_mtime_key(const base::Id16& instance_id, const RepoPath& path) {
  return file_mtime_key_of_lower(instance_id, path.lower());
}

base::Address file_mtime_key_of_lower(const base::Id16& instance_id, std::string_view lower_path) {
  return FileMtimeKeys(instance_id).of_lower(lower_path);
}

FileMtimeKeys::FileMtimeKeys(const base::Id16& instance_id)
    : prefix_{bytes_of(kStoreKeyNamespace), bytes_of(kFileMtimeName), instance_id.bytes} {}

base::Address FileMtimeKeys::of_lower(std::string_view lower_path) const {
  return prefix_.hash_with(bytes_of(lower_path));
}

std::vector<std::optional<FileMtimeRecord>> file_mtimes_at_hand(const RepositoryContext& repository,
                                                                std::span<const base::Address> keys) {
  std::vector<std::optional<FileMtimeRecord>> recorded(keys.size());
  auto* local = dynamic_cast<storage::LocalMutableStore*>(repository.mutable_store().get());
  if (local == nullptr || keys.empty()) return recorded;
  std::vector<storage::KeyHash> hashes(keys.size());
  std::transform(keys.begin(), keys.end(), hashes.begin(), [](const base::Address& key) { return key.bytes; });
  std::vector<storage::MutableAnswerAtHand> answers(keys.size());
  local->get_many_if_at_hand(repository.repository_id().bytes, hashes, kUntyped, answers);
  for (size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i].at_hand) continue;
    recorded[i] = answers[i].value ? file_mtime_record_from_value(*answers[i].value) : FileMtimeRecord{};
  }
  return recorded;
}

std::vector<std::optional<FileMtimeRecord>> file_mtimes_now(const RepositoryContext& repository,
                                                            std::span<const base::Address> keys) {
  std::vector<std::optional<FileMtimeRecord>> recorded = file_mtimes_at_hand(repository, keys);
  auto* local = dynamic_cast<storage::LocalMutableStore*>(repository.mutable_store().get());
  if (local == nullptr) return recorded;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (recorded[i]) continue;
    auto value = local->get_now(repository.repository_id().bytes, keys[i].bytes, kUntyped);
    recorded[i] = value ? file_mtime_record_from_value(*value) : FileMtimeRecord{};
  }
  return recorded;
}

asio::awaitable<FileMtimeRecord> load_file_mtime(const RepositoryRef& repository, const RepoPath& path) {
  const MutableStoreHandle& store = repository->mutable_store();
  if (!store) co_return FileMtimeRecord{};
  const base::Address key = file_mtime_key(repository->instance_id(), path);
  auto value = co_await store->get(repository->repository_id().bytes, key.bytes, kUntyped);
  if (!value) co_return FileMtimeRecord{};
  co_return file_mtime_record_from_value(*value);
}

namespace {

asio::awaitable<void> store_record(RepositoryRef repository, RepoPath path, FileMtimeRecord record) {
  if (!repository->write_token()) co_return;
  const MutableStoreHandle& store = repository->mutable_store();
  if (!store) co_return;
  const base::Address key = file_mtime_key(repository->instance_id(), path);
  auto stored = co_await store->store(repository->repository_id().bytes, key.bytes, kUntyped, file_mtime_value(record));
  (void)stored;
}

}  // namespace

asio::awaitable<void> record_file_mtime(RepositoryRef repository, RepoPath path, FileStamp stamp,
                                        int64_t read_started_ms) {
  const FileMtimeRecord record = file_mtime_record_of(stamp);
  if (!old_enough_to_record(record, read_started_ms)) co_return;
  co_await store_record(std::move(repository), std::move(path), record);
}

bool record_file_mtime_now(const RepositoryContext& repository, const RepoPath& path, FileStamp stamp,
                           int64_t read_started_ms) {
  auto* local = dynamic_cast<storage::LocalMutableStore*>(repository.mutable_store().get());
  if (local == nullptr) return false;
  const FileMtimeRecord record = file_mtime_record_of(stamp);
  if (!repository.write_token() || !old_enough_to_record(record, read_started_ms)) return true;
  const base::Address key = file_mtime_key(repository.instance_id(), path);
  auto stored = local->store_now(repository.repository_id().bytes, key.bytes, kUntyped, file_mtime_value(record));
  (void)stored;
  return true;
}

asio::awaitable<void> forget_file_mtime(RepositoryRef repository, RepoPath path) {
  const FileMtimeRecord none{};
  co_await store_record(std::move(repository), std::move(path), none);
}

namespace {

using LocalStoreRef = std::shared_ptr<storage::LocalMutableStore>;

// The groups of one preload and its jobs: the first, which the preload awaits, and the helpers it and
// they ask for. The first job ends once no group is left and every helper that began has ended; a
// helper that gets its thread only after that finds nothing to do.
class PreloadFan : public std::enable_shared_from_this<PreloadFan> {
 public:
  explicit PreloadFan(LocalStoreRef local) : local_(std::move(local)) {}

  void run_first() {
    struct Closing {
      PreloadFan& fan;
      ~Closing() { fan.close_and_wait(); }
    } closing{*this};
    load_groups();
  }

 private:
  void load_groups() {
    auto asked_at = std::chrono::steady_clock::now();
    for (unsigned group = next_group_.fetch_add(1); group < 256; group = next_group_.fetch_add(1)) {
      const auto number = static_cast<uint8_t>(group);
      const uint64_t level = local_->group_level(number);
      for (uint32_t bucket = 0; bucket < level; ++bucket) (void)local_->load_bucket_now(number, bucket);
      const auto now = std::chrono::steady_clock::now();
      if (now - asked_at >= kHelperAfter) {
        asked_at = now;
        ask_helper();
      }
    }
  }

  void ask_helper() {
    if (jobs_.fetch_add(1) >= kPreloadJobs) return;
    base::spawn_blocking_behind([fan = shared_from_this()] { fan->run_helper(); });
  }

  void run_helper() {
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      ++running_helpers_;
    }
    struct Leaving {
      PreloadFan& fan;
      ~Leaving() {
        std::lock_guard guard(fan.lock_);
        if (--fan.running_helpers_ == 0) fan.helpers_ended_.notify_all();
      }
    } leaving{*this};
    load_groups();
  }

  void close_and_wait() {
    std::unique_lock guard(lock_);
    closed_ = true;
    helpers_ended_.wait(guard, [this] { return running_helpers_ == 0; });
  }

  LocalStoreRef local_;
  std::atomic<unsigned> next_group_{0};
  std::atomic<unsigned> jobs_{1};
  std::mutex lock_;
  std::condition_variable helpers_ended_;
  bool closed_ = false;
  unsigned running_helpers_ = 0;
};

asio::awaitable<void> load_every_bucket(LocalStoreRef local) {
  auto fan = std::make_shared<PreloadFan>(std::move(local));
  auto loading = [&fan] { fan->run_first(); };
  co_await base::run_blocking_behind(std::move(loading));
}

// The preloads under way, each by its store, which it keeps alive until it ends and leaves the list.
struct RunningPreloads {
  std::mutex lock;
  std::vector<std::pair<std::weak_ptr<storage::LocalMutableStore>, std::shared_ptr<MtimesLoaded>>> running;
};

RunningPreloads& running_preloads() {
  static auto* preloads = new RunningPreloads;
  return *preloads;
}

bool same_store(const std::weak_ptr<storage::LocalMutableStore>& listed, const LocalStoreRef& store) {
  return !listed.owner_before(store) && !store.owner_before(listed);
}

// Lists the preload of a store for as long as it lives. Its end, whichever way the preload ends (its
// frame dropped at a stop too, or never started), takes it off the list and raises its signal, so that
// no preload waiting for this one waits for good.
class ListedPreload {
 public:
  ListedPreload(LocalStoreRef store, std::shared_ptr<MtimesLoaded> loaded)
      : store_(std::move(store)), loaded_(std::move(loaded)) {}
  ListedPreload(const ListedPreload&) = delete;
  ListedPreload& operator=(const ListedPreload&) = delete;
  ~ListedPreload() {
    {
      auto& preloads = running_preloads();
      std::lock_guard guard(preloads.lock);
      std::erase_if(preloads.running, [this](const auto& entry) { return same_store(entry.first, store_); });
    }
    loaded_->raise();
  }

  const LocalStoreRef& store() const { return store_; }
  const std::shared_ptr<MtimesLoaded>& signal() const { return loaded_; }

 private:
  LocalStoreRef store_;
  std::shared_ptr<MtimesLoaded> loaded_;
};

// Either the signal of the preload of a store under way, or the listing of a new one.
struct PreloadListing {
  std::shared_ptr<MtimesLoaded> running;
  std::unique_ptr<ListedPreload> listed;
};

PreloadListing list_preload(const LocalStoreRef& store) {
  auto& preloads = running_preloads();
  std::lock_guard guard(preloads.lock);
  for (const auto& [listed, loaded] : preloads.running) {
    if (same_store(listed, store)) return PreloadListing{loaded, nullptr};
  }
  auto loaded = std::make_shared<MtimesLoaded>();
  preloads.running.emplace_back(store, loaded);
  return PreloadListing{nullptr, std::make_unique<ListedPreload>(store, std::move(loaded))};
}

asio::awaitable<void> run_listed_preload(std::unique_ptr<ListedPreload> listed) {
  co_await load_every_bucket(listed->store());
}

LocalStoreRef local_store_on_disk(const MutableStoreHandle& store) {
  auto local = std::dynamic_pointer_cast<storage::LocalMutableStore>(store);
  if (!local || !local->root()) return nullptr;
  return local;
}

asio::awaitable<void> ignore_failure(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
  }
}

}  // namespace

asio::awaitable<void> preload_file_mtimes(const RepositoryRef& repository) {
  LocalStoreRef local = local_store_on_disk(repository->mutable_store());
  if (!local) co_return;
  PreloadListing listing = list_preload(local);
  if (listing.running) {
    co_await listing.running->wait();
    co_return;
  }
  co_await run_listed_preload(std::move(listing.listed));
}

std::shared_ptr<MtimesLoaded> start_file_mtime_preload(const MutableStoreHandle& store) {
  LocalStoreRef local = local_store_on_disk(store);
  if (!local) return nullptr;
  PreloadListing listing = list_preload(local);
  if (listing.running) return listing.running;
  std::shared_ptr<MtimesLoaded> signal = listing.listed->signal();
  // Tied to no call: the call that asked goes on, and may end, without it.
  base::spawn_background(base::TaskContext(), ignore_failure(run_listed_preload(std::move(listing.listed))));
  return signal;
}

asio::awaitable<void> finish_state_scan_entry(FileMtimeEntries entries, MutableStoreHandle store,
                                              base::Id16 repository_id) {
  if (!store || entries.empty()) co_return;
  // The local store takes the whole batch in one call; any other store one entry at a time.
  if (auto local = std::dynamic_pointer_cast<storage::LocalMutableStore>(store)) {
    std::vector<storage::MutableStoreItem> items;
    items.reserve(entries.size());
    for (; !entries.empty(); entries.pop_front()) {
      items.push_back({entries.front().key.bytes, file_mtime_value(entries.front().record)});
    }
    auto stored = co_await local->store_batch(repository_id.bytes, std::move(items), kUntyped);
    (void)stored;
    co_return;
  }
  for (const FileMtimeEntry& entry : entries) {
    auto stored = co_await store->store(repository_id.bytes, entry.key.bytes, kUntyped, file_mtime_value(entry.record));
    (void)stored;
  }
}

}  // namespace vesk::revision
