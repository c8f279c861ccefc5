// The content store on the local disk (or in memory): index records in 256 groups of bucket files,
// payloads in each group's pack files. Buckets load on first use; changes live in memory until a
// delayed group write or `flush` persists them. Thread-safe; operations on different buckets run in
// parallel, lookups of one bucket run together, changes of one bucket one at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/fs/unique_fd.h"
#include "base/runtime/blocking_lanes.h"
#include "base/runtime/semaphore.h"
#include "storage/immutable_store.h"
#include "storage/local/file_at.h"
#include "storage/local/group_table.h"
#include "storage/local/immutable_entry.h"
#include "storage/local/maintenance_tracker.h"
#include "storage/local/sync_gate.h"
#include "storage/metrics/store_metrics.h"

namespace vesk::storage {

// Runs `task` once after `delay`, off the caller's thread.
using DelayedRunner = std::function<void(std::chrono::seconds delay, std::function<void()> task)>;

// Runs delayed tasks on the runtime: a detached task sleeps, then runs the task on the blocking pool.
DelayedRunner runtime_delayed_runner();

struct ImmutableStoreSettings {
  uint64_t index_write_delay = 5;  // seconds between a change and the write of its group
  uint64_t eviction_target_percent = 70;
  uint64_t compaction_target_percent = 70;
  uint64_t compaction_parallel_groups = 8;
  bool allow_payloadless_put = false;
  bool evict_state_bit_only = false;
  bool report_state_bit = false;
  bool write_state_bit_entries = false;
  bool verify_write = false;
  bool track_access_time = false;
  // A store shared by several repositories as a cache of their server. Only there may eviction drop
  // records the server is not known to hold; in a repository's own store they may be its only copy.
  bool shared_store = false;
};

struct ImmutableStoreOptions {
  std::optional<std::filesystem::path> root;  // the store's `immutable` directory; none: in memory
  ImmutableStoreSettings settings;
  uint64_t default_level = 1;  // level of a group without marker in a store without index, and of a
                               // group without directory in a store of the current format
  uint64_t fan_out_threshold = 1000;  // records of one bucket above which its group fans out
  std::shared_ptr<MaintenanceTracker> tracker;
  DelayedRunner run_later;  // none: changes wait for `flush`
};

class LocalImmutableStore final : public ImmutableStore,
                                  public std::enable_shared_from_this<LocalImmutableStore> {
 public:
  // Lists the index directory and reads the groups on disk in order until one has a level marker
  // (which decides the format); loads no bucket. Each other group on disk is opened at its first use:
  // an interrupted commit of the group is completed and its level marker read then.
  static StoreResult<std::shared_ptr<LocalImmutableStore>> open(ImmutableStoreOptions options);
  ~LocalImmutableStore() override;

  StoreTypeId type_id() const override;
  bool is_local() const override { return true; }
  bool optional_feature() const override { return false; }

  asio::awaitable<StoreResult<QueryMatch>> query_match(PartitionId partition, AddressWithId address,
                                                       QueryMatch mode) override;
  asio::awaitable<StoreResult<std::vector<QueryMatch>>> query_batch(PartitionId partition,
                                                                    std::vector<AddressWithId> addresses,
                                                                    QueryMatch mode) override;
  asio::awaitable<StoreResult<QueryAnswer>> query(PartitionId partition, AddressWithId address,
                                                  QueryMatch mode) override;
  // Answered on the calling thread when the address's bucket is in memory and its lock is free.
  std::optional<StoreResult<QueryAnswer>> query_at_hand(const PartitionId& partition, const AddressWithId& address,
                                                        QueryMatch mode) override;
  asio::awaitable<StoreResult<StoredFragment>> get(PartitionId partition, AddressWithId address,
                                                   QueryMatch mode) override;
  // The gets of a batch in one job of the blocking pool.
  asio::awaitable<std::vector<StoreResult<StoredFragment>>> get_batch(PartitionId partition,
                                                                     std::vector<AddressWithId> addresses,
                                                                     QueryMatch mode) override;
  asio::awaitable<StoreResult<void>> put(PartitionId partition, AddressWithId address, Fragment header,
                                         std::optional<std::span<const uint8_t>> payload, bool force) override;
  asio::awaitable<StoreResult<void>> flush(bool sync) override;
  asio::awaitable<StoreResult<uint64_t>> total_size() override;
  asio::awaitable<StoreResult<void>> shutdown() override;

  // ---- Store maintenance: eviction, shutdown of the background work, whole-store checks. ----
  asio::awaitable<StoreResult<void>> evict(uint64_t max_capacity,
                                           std::shared_ptr<MaintenanceProgress> progress) override;
  asio::awaitable<StoreResult<bool>> run_per_bucket_tasks(std::chrono::milliseconds timeout) override;
  // The sum of the sizes of every group's pack files; a group whose size cannot be read counts 0.
  uint64_t pack_bytes_total();
  bool shutting_down() const { return shutting_down_.load(); }
  const std::shared_ptr<MaintenanceTracker>& maintenance_tracker() const { return options_.tracker; }
  const ImmutableStoreSettings& settings() const { return options_.settings; }
  // ---- End of store maintenance. ----

  // Blocking forms of the operations, for callers already on a blocking thread.
  StoreResult<QueryMatch> query_match_now(const PartitionId& partition, const AddressWithId& address, QueryMatch mode);
  StoreResult<QueryAnswer> query_now(const PartitionId& partition, const AddressWithId& address, QueryMatch mode);
  StoreResult<StoredFragment> get_now(const PartitionId& partition, const AddressWithId& address, QueryMatch mode);
  StoreResult<void> put_now(const PartitionId& partition, const AddressWithId& address, Fragment header,
                            std::optional<std::span<const uint8_t>> payload, bool force);
  StoreResult<void> flush_now(bool sync);
  uint64_t total_size_now();

  // Brings every bucket of the store into memory once.
  StoreResult<void> load_all_buckets();

  // The level (bucket count) of a group; a group on disk not opened yet is opened first (blocking),
  // and one whose opening fails counts at the level of a group without directory.
  uint64_t group_level(uint8_t group);

  // --- Obliterating, verifying and copying entries ------------------------------------------------
  asio::awaitable<StoreResult<void>> obliterate(PartitionId partition, AddressWithId address,
                                                std::shared_ptr<ObliterateCounts> counts) override;
  asio::awaitable<StoreResult<void>> verify(bool heal) override;
  asio::awaitable<StoreResult<void>> copy(PartitionId partition, AddressWithId address, PartitionId target_partition,
                                          base::Id16 target_id, bool remote_held) override;
  StoreResult<void> obliterate_now(const PartitionId& partition, const AddressWithId& address,
                                   ObliterateCounts& counts);
  void verify_now(bool heal);
  StoreResult<void> copy_now(const PartitionId& partition, const AddressWithId& address,
                             const PartitionId& target_partition, const base::Id16& target_id,
                             bool remote_held);

 private:
  struct PayloadToZero;
  struct VerifyTally;
  struct InvalidEntry;
  // True when this call turned the entry into a tombstone; false when it was one already.
  StoreResult<bool> tombstone_entry(const PartitionId& partition, const AddressWithId& address,
                                    ObliterateCounts& counts, std::vector<PayloadToZero>& to_zero, int list_level);
  StoreResult<void> obliterate_listed(const PartitionId& partition, const AddressWithId& address,
                                      const ImmutableData& list, ObliterateCounts& counts,
                                      std::vector<PayloadToZero>& to_zero, int list_level);
  StoreResult<void> persist_tombstones(const std::vector<PayloadToZero>& to_zero);
  StoreResult<void> zero_payloads(const std::vector<PayloadToZero>& to_zero, ObliterateCounts& counts);
  void verify_group(uint8_t group, VerifyTally& tally);
  void report_overlaps(const InvalidEntry& entry);
  void heal_entry(const InvalidEntry& entry);
  // --- end of obliterating, verifying and copying entries -----------------------------------------

 private:
  struct Group;
  struct Slot;
  struct SharedBucket;
  struct ExclusiveBucket;
  struct Lookup {
    uint8_t group = 0;
    ImmutableData data;
    QueryMatch match = QueryMatch::MatchNone;
  };

  explicit LocalImmutableStore(ImmutableStoreOptions options);
  std::unique_ptr<Group> new_group(uint8_t number, uint64_t level, uint32_t format) const;
  // Completes what an interrupted commit left in the directory of a listed group and reads its level
  // marker (blocking): the group at its marker's level, or at 256 for a directory without marker,
  // with whether its directory is there.
  StoreResult<std::pair<std::unique_ptr<Group>, bool>> read_listed_group(uint8_t number, uint32_t format) const;
  // The same, for a group without directory at the store's absent level.
  StoreResult<std::unique_ptr<Group>> open_group(uint8_t number) const;

  Slot& slot(Group& group, uint32_t bucket);
  // The bucket that holds `address` at the group's level and its slot, held by a `Lock` on the
  // slot's lock: a fan-out between the choice and the lock has the bucket chosen again.
  template <class Lock>
  std::tuple<uint32_t, Slot*, Lock> hold_current_bucket(Group& group, const Address& address);
  // With `read_through`, a bucket not in memory and searched in its file fewer than a few times
  // before is read into a buffer of the calling thread instead (`SharedBucket::from_file`) and left
  // out of memory: a read of a single object, such as a state's node block, needs one record of a
  // bucket of hundreds.
  StoreResult<SharedBucket> lock_shared(const AddressWithId& address, bool read_through = false);
  StoreResult<ExclusiveBucket> lock_exclusive(const AddressWithId& address);
  StoreResult<void> ensure_loaded(Group& group, uint32_t bucket, Slot& slot);
  StoreResult<void> write_if_dirty(Group& group, uint32_t bucket, Slot& slot, bool sync);
  // `while_held` runs before the bucket's lock is released: a payload read there cannot be moved away
  // by compaction between the lookup and the read.
  using HeldLookupStep = std::function<void(const Lookup&)>;
  StoreResult<Lookup> lookup_entry(const PartitionId& partition, const AddressWithId& address, QueryMatch mode,
                                   const HeldLookupStep& while_held = {}, bool read_through = false);
  Lookup lookup_held(SharedBucket& held, const PartitionId& partition, const AddressWithId& address, QueryMatch mode,
                     const HeldLookupStep& while_held = {});
  // The bucket of `address` under its shared lock when it is in memory and the lock is free.
  std::optional<SharedBucket> try_lock_loaded(const AddressWithId& address);
  QueryAnswer answer_of(const Lookup& found) const;
  struct HeldRead {
    Lookup found;
    std::optional<StoreResult<std::vector<uint8_t>>> payload;  // when the entry matched `mode` and has one
  };
  StoreResult<HeldRead> lookup_and_read(const PartitionId& partition, const AddressWithId& address, QueryMatch mode,
                                        bool read_through = false);
  StoreResult<std::vector<uint8_t>> load_payload(uint8_t group, const ImmutableData& data);
  StoreResult<void> store_entry(const PartitionId& partition, const AddressWithId& address, const Fragment& header,
                                std::optional<std::span<const uint8_t>> payload, bool force);
  StoreResult<void> verify_written(const PartitionId& partition, const AddressWithId& address);
  void schedule_group_write(uint8_t group);
  StoreResult<void> flush_group(uint8_t group, bool sync);
  // Flushes the groups `numbers` (ascending) with one shared batch of bucket file replacements,
  // which starts its syncs with the other batches of `gate` when one is given.
  StoreResult<void> flush_groups(std::span<const uint8_t> numbers, bool sync,
                                 std::shared_ptr<SyncGate> gate = nullptr);
  std::vector<uint8_t> groups_due(bool sync) const;
  // Before a group's flush, under its flush lock: the buckets to write again for a durable flush
  // marked, and the group grown when due; its level.
  StoreResult<uint64_t> grow_for_flush(Group& group, bool sync);
  StoreResult<void> fan_out(Group& group, uint64_t level, uint64_t new_level);
  // Commits the group's level; `before_renames` runs once its bucket files are staged.
  StoreResult<void> commit_group(Group& group, bool sync, std::function<StoreResult<void>()> before_renames);
  std::filesystem::path bucket_path(const Group& group, uint32_t bucket) const;
  // The bucket's file as its readers open it: through the index directory the opening keeps.
  FileAt bucket_file(const Group& group, uint32_t bucket) const;
  int index_directory() const { return index_directory_ ? index_directory_->get() : -1; }
  // ---- Store maintenance. ----
  void evict_now(uint64_t max_capacity, MaintenanceProgress* progress);
  uint64_t evict_from_bucket(Group& group, uint32_t bucket, uint64_t target);
  bool group_buckets_free(Group& group, std::chrono::milliseconds timeout);
  // ---- End of store maintenance. ----

  ImmutableStoreOptions options_;
  std::shared_ptr<const base::UniqueFd> index_directory_;  // the open `index` directory, when there was one
  GroupTable<Group> groups_;
  uint64_t absent_level_ = 1;  // the level of a group built after the opening
  uint32_t format_ = 5;  // the bucket format the opening decided
  // The pack files the groups keep open at most, all stores together: the limit read once at opening.
  size_t pack_files_bound_ = 0;
  std::atomic<bool> shutting_down_{false};
  // The reads and look-ups of single objects (`get`, `query`, `query_match`), which come many at once
  // while a scan loads a state's blocks: on a few lanes, so that they do not wake a pool thread each;
  // on up to sixteen while they wait for the disk, so that a store out of the page cache is still
  // read by many at once.
  static constexpr size_t kReadLanes = 4;
  static constexpr size_t kReadLanesWhenSlow = 16;
  static constexpr std::chrono::microseconds kSlowRead{500};
  base::BlockingLanes reads_;
  // ---- Store maintenance: one run of each kind at a time; `shutdown` waits on both. ----
  base::Semaphore eviction_permit_{1};
  base::Semaphore compaction_permit_{1};
  // ---- End of store maintenance. ----

  // ---- pack-file compaction ----------------------------------------------------------------------
 public:
  asio::awaitable<StoreResult<std::optional<uint64_t>>> compact(uint64_t max_size, std::optional<uint64_t> resume,
                                                                bool durable,
                                                                std::shared_ptr<MaintenanceProgress> progress) override;
  asio::awaitable<std::optional<uint64_t>> compaction_resume_point() override;
  const StoreMetrics& metrics() const { return *metrics_; }

 private:
  friend class StoreCompaction;
  std::atomic<uint64_t> compaction_reclaimed_{0};  // bytes reclaimed by the current run
  // The group an interrupted run continues at, as the resume file names it: read with the store's
  // opening on its blocking thread and kept as the compactor writes the file, so that a compactor
  // starting on a worker finds it without a file call there.
  mutable std::mutex compaction_resume_lock_;
  std::optional<uint64_t> compaction_resume_;
  std::shared_ptr<const StoreMetrics> metrics_ = new_store_metrics();
  // ---- end of pack-file compaction ---------------------------------------------------------------
};

}  // namespace vesk::storage
