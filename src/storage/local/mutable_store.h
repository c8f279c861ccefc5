// The local mutable key-value store: 32-byte values in 80-byte entries, spread over 256 groups of
// bucket files (or kept in memory). Buckets load on first use; changes mark their bucket dirty and are
// written by `flush` or by a delayed flush. A `flush` is all or nothing through the store's journal:
// cut short, it is finished by the next opening. Thread-safe; readers of one bucket run together,
// changes of one bucket one at a time.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "base/runtime/async_mutex.h"
#include "storage/local/group_table.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/mutable_journal.h"
#include "storage/local/sync_gate.h"
#include "storage/mutable_store.h"

namespace vesk::storage {

struct MutableStoreOptions {
  std::optional<std::filesystem::path> root;  // the store's `mutable` directory; none: in memory
  uint64_t flush_interval = 0;  // seconds from a change to its delayed flush; 0: none
  DelayedRunner run_later;
  // The version of the store's `version` file (1 to 3); with the level markers it decides the
  // format of the bucket files the store writes.
  uint32_t store_version = 3;
  // The store holds entries of the first, untyped format, which must be converted before use.
  bool holds_initial_entries = false;
};

// One value of a batch of stores: the key hash as a caller gives it to `store`, and the value.
struct MutableStoreItem {
  KeyHash key;
  MutableValue value;
};

// One answer of `LocalMutableStore::get_many_if_at_hand`: whether the key's bucket was at hand and,
// when it was, the value held under the key (none when the store holds none, or an all-zero one).
struct MutableAnswerAtHand {
  bool at_hand = false;
  std::optional<MutableValue> value;
};

class LocalMutableStore final : public MutableStore, public std::enable_shared_from_this<LocalMutableStore> {
 public:
  // Lists the index directory and finishes a flush that a journal shows was cut short; loads no
  // bucket otherwise. Each group on disk is opened at its first use: an interrupted commit of the
  // group is completed and its level marker read then. Only a store whose level markers decide its
  // format (version 2), or that holds entries of the first format, reads every group here.
  static StoreResult<std::shared_ptr<LocalMutableStore>> open(MutableStoreOptions options);
  ~LocalMutableStore() override;

  asio::awaitable<StoreResult<MutableValue>> get(PartitionId partition, KeyHash key, uint32_t key_type) override;
  asio::awaitable<StoreResult<void>> store(PartitionId partition, KeyHash key, uint32_t key_type,
                                           MutableValue value) override;
  // Stores every item as `store` would, in list order, taking each bucket's lock once for all of its
  // items; an item that fails does not stop the ones after it. Returns the first failure. A batch of
  // more than `kWholeBatchItems` items in a store with a directory is stored and flushed in steps of
  // `kGroupsPerBatchStep` groups, each flush writing its groups once, so that the journal holds the
  // changes of one step at a time instead of the whole batch; a flush that fails keeps its changes
  // for the next flush and is returned like a failed item. Each bucket a step wrote leaves memory
  // and is read again from its file when next used, so that such a batch, the records of a commit
  // of a million files, is never held whole. Cut short by a crash, such a batch may leave the items
  // of its first groups, each group whole, beside every change noted before it.
  static constexpr size_t kWholeBatchItems = 65536;
  static constexpr unsigned kGroupsPerBatchStep = 32;
  asio::awaitable<StoreResult<void>> store_batch(PartitionId partition, std::vector<MutableStoreItem> items,
                                                 uint32_t key_type);
  asio::awaitable<StoreResult<MutableValue>> compare_and_swap(PartitionId partition, KeyHash key,
                                                              MutableValue expected, MutableValue value,
                                                              uint32_t key_type) override;
  // Starts one task per group; each reads its group (loading buckets on the blocking pool when
  // needed) and sends the group's entries once it has read them all.
  asio::awaitable<StoreResult<MutableListing>> list(PartitionId partition, uint32_t key_type) override;
  asio::awaitable<StoreResult<void>> flush(bool sync) override;

  // The answer of `get` when the key's bucket is in memory and its lock free, without waiting and
  // from any thread; none when the caller must take `get`. Per-entry steps of a scan use it.
  std::optional<StoreResult<MutableValue>> get_if_at_hand(const PartitionId& partition, const KeyHash& key,
                                                          uint32_t key_type);
  // The same for every key of `keys` at once, answer `i` for key `i` (`answers` as long as `keys`):
  // each bucket's lock is tried once for all of its keys, and the searches of all the buckets step
  // together, so that their reads of memory overlap instead of each waiting for the last.
  void get_many_if_at_hand(const PartitionId& partition, std::span<const KeyHash> keys, uint32_t key_type,
                           std::span<MutableAnswerAtHand> answers);

  // Blocking forms, for callers already on a blocking thread.
  StoreResult<MutableValue> get_now(const PartitionId& partition, const KeyHash& key, uint32_t key_type);
  StoreResult<void> store_now(const PartitionId& partition, const KeyHash& key, uint32_t key_type,
                              const MutableValue& value);
  StoreResult<void> store_batch_now(const PartitionId& partition, std::vector<MutableStoreItem> items,
                                    uint32_t key_type);
  StoreResult<MutableValue> compare_and_swap_now(const PartitionId& partition, const KeyHash& key,
                                                 const MutableValue& expected, const MutableValue& value,
                                                 uint32_t key_type);
  // Every entry that `list` would stream, group after group.
  StoreResult<std::vector<MutableListItem>> list_now(const PartitionId& partition, uint32_t key_type);
  // For callers that run no other flush of the store at once (its opening, tests).
  StoreResult<void> flush_now(bool sync);
  // Flushes group `group` alone (blocking); groups may be flushed at once by different threads.
  StoreResult<void> flush_group_number(uint8_t group, bool sync);
  // Flushes the groups `numbers` (ascending) with one shared batch of bucket file replacements
  // (blocking), which starts its syncs with the other batches of `gate` when one is given.
  StoreResult<void> flush_groups(std::span<const uint8_t> numbers, bool sync,
                                 std::shared_ptr<SyncGate> gate = nullptr);

  // The level of a group; a group on disk not opened yet is opened first (blocking), and one whose
  // opening fails counts at the level of a group without directory (its use reports the failure).
  uint64_t group_level(uint8_t group);
  // True for a store that still holds entries of its first, untyped format.
  bool holds_initial_format() const { return initial_entries_.load(); }
  // The store's `mutable` directory; none for a store held in memory.
  const std::optional<std::filesystem::path>& root() const { return options_.root; }
  // The format version written into the headers of the bucket files this store writes.
  uint32_t bucket_format() const { return bucket_format_; }
  // Reads bucket `bucket` of `group` into memory unless it is loaded already (blocking).
  StoreResult<void> load_bucket_now(uint8_t group, uint32_t bucket);

  // Read-only access for converting a store of the first format, whose keys are held as they are
  // (byte 2 not replaced by a key type). Blocking; each takes the bucket's shared lock only while it
  // reads.
  // A copy of bucket `bucket` of `group` (entries in storage order and index), read from its file
  // first when needed; a bucket beyond the group's level fails.
  StoreResult<MutableBucket> copy_bucket_now(uint8_t group, uint32_t bucket);
  // The value held under exactly `stored_key` in `partition`; `AddressNotFound` when it is absent or
  // all zero.
  StoreResult<MutableValue> find_stored_now(const PartitionId& partition, const KeyHash& stored_key);
  // Puts the converted form of bucket `bucket` of `group` in its place and marks it changed, so that
  // the next flush writes it; a bucket beyond the group's level fails. Blocking.
  StoreResult<void> replace_bucket_now(uint8_t group, uint32_t bucket, MutableBucket converted);
  // Every bucket has been converted and written: from now on the store holds typed entries only.
  void mark_converted() { initial_entries_.store(false); }

 private:
  struct Group;
  struct Slot;
  template <class Lock>
  struct HeldBucket;

  explicit LocalMutableStore(MutableStoreOptions options);
  std::unique_ptr<Group> new_group(uint8_t number, uint64_t level) const;
  // Completes what an interrupted commit left in the directory of a listed group and reads its level
  // marker (blocking): the group at its marker's level, or at 256 for a directory without marker.
  StoreResult<std::unique_ptr<Group>> read_listed_group(uint8_t number) const;
  // The same, for a group without directory at the store's absent level.
  StoreResult<std::unique_ptr<Group>> open_group(uint8_t number) const;

  Slot& slot(Group& group, uint32_t bucket);
  template <class Lock>
  StoreResult<HeldBucket<Lock>> take_bucket(const KeyHash& lookup_key, std::string_view load_context);
  StoreResult<void> ensure_loaded(Group& group, uint32_t bucket, Slot& slot);
  // Whether no bucket of `group` can be in a file: a store in memory, or a group not written yet.
  bool without_files(const Group& group) const;
  // With `lock` shared on the slot of `bucket`: loads the bucket from its file when the store has one
  // and it is not loaded yet, and returns with `lock` held again.
  StoreResult<void> hold_loaded(Group& group, uint32_t bucket, Slot& slot, std::shared_lock<std::shared_mutex>& lock);
  // The value under `stored_key`; none when it is absent or all zero.
  StoreResult<std::optional<MutableValue>> held_value(const PartitionId& partition, const KeyHash& stored_key);
  // Puts `value` under `stored_key` into the held bucket, marking it dirty when that changes it.
  template <class Lock>
  void put_held(HeldBucket<Lock>& held, const PartitionId& partition, const KeyHash& stored_key,
                const MutableValue& value);
  // The outcome of a store, given at once when the key's bucket is in memory and its lock free;
  // none when the caller must go to the blocking pool.
  std::optional<StoreResult<void>> store_if_at_hand(const PartitionId& partition, const KeyHash& key,
                                                    uint32_t key_type, const MutableValue& value);
  // Where the bucket of a key lies when it may be at hand, found before its lock is taken.
  struct SlotAtHand {
    Group* group;
    uint64_t level;
    uint32_t bucket;
    Slot* slot;
    bool no_files;
  };
  // The slot of `stored_key`'s bucket, unless the bucket is surely not in memory: its group not
  // opened, or its slot not made while the group has files.
  std::optional<SlotAtHand> slot_at_hand(const KeyHash& stored_key);
  // With `lock` taken on the slot: whether the bucket is at hand, its group still at the level the
  // slot was found at and the bucket in memory (a bucket of a group without files is complete in
  // memory; one about to change, under an exclusive lock, is marked so).
  template <class Lock>
  bool locked_at_hand(const SlotAtHand& found, const Lock& lock);
  template <class Lock>
  std::optional<HeldBucket<Lock>> bucket_at_hand(const KeyHash& stored_key);
  // Asks memory for the groups, slots and locks of the buckets of `stored` (in the order of
  // `get_many_if_at_hand`), which each lookup would otherwise wait for in turn. Reads nothing
  // under a bucket's lock.
  void prefetch_buckets(std::span<const KeyHash> stored, std::span<const uint64_t> order);
  void mark_dirty(Group& group, uint32_t bucket);
  // Marks the bucket dirty and notes the entry's new value for the journal of the next flush.
  void record_change(Group& group, uint32_t bucket, const MutableEntry& entry);
  // Applies and flushes the changes of a journal left by a flush cut short, then removes it.
  StoreResult<void> finish_journal();
  std::vector<uint8_t> groups_due(bool sync) const;
  // Whether a flush of the groups `due` lands whole without a journal: it replaces one bucket file,
  // which its rename puts in place whole (a group that fans out commits its new level whole as
  // well), and no journal of an earlier flush is on disk, which the next opening would apply again.
  bool lands_whole_unjournaled(std::span<const uint8_t> due, bool sync) const;
  // The first step of a journaled flush: the journal of `changes` is in place before any bucket file
  // changes.
  StoreResult<void> write_flush_journal(const MutableJournalChanges& changes, bool sync);
  // The last step of a flush of `changes`, once every bucket file is written: the journal goes, or,
  // when values changed meanwhile (they may already be in some bucket files), it keeps them.
  StoreResult<void> settle_flush_journal(const MutableJournalChanges& changes, bool sync);
  // The journal file replaced by `changes`, or removed; both keep `journal_on_disk_` in step.
  StoreResult<void> write_journal_file(const MutableJournalChanges& changes, bool sync);
  StoreResult<void> remove_journal_file(bool sync);
  // Puts the items at `positions` (their keys already the stored keys), each bucket's lock taken
  // once for its run of items; the first failure.
  StoreResult<void> put_in_order(const PartitionId& partition, const std::vector<MutableStoreItem>& items,
                                 std::span<const uint64_t> positions);
  // The journaled flush of the due groups among `first` to `last`, without sync, under the flush
  // turn; its journal is the store's whole one, settled for the groups it wrote. `last_step` ends it
  // as a whole flush ends: the journal goes, or keeps what is left.
  asio::awaitable<StoreResult<void>> flush_batch_step(uint8_t first, uint8_t last, bool last_step);
  // Gives back the memory of every bucket of `groups` that is written and unchanged since (blocking);
  // such a bucket is read from its file again when next used.
  void release_written_buckets(const std::bitset<256>& groups);
  // Reads every dirty bucket of the group that is not in memory (one left by
  // `release_written_buckets` and marked again for a durable write), so that its file is written
  // from its entries (blocking; under the group's flush lock).
  StoreResult<void> load_dirty_buckets(Group& group);
  // Flushes `due` groups with a few blocking jobs at once; the first failure.
  asio::awaitable<StoreResult<void>> flush_groups_at_once(std::vector<uint8_t> due, bool sync);
  StoreResult<void> fan_out(Group& group, uint64_t level, uint64_t new_level);
  StoreResult<void> commit_group(Group& group, bool sync);
  // The entries of one group, loading its buckets as needed (blocking).
  StoreResult<std::vector<MutableListItem>> list_group_now(Group& group, const PartitionId& partition,
                                                           uint8_t key_type);
  // The same when every bucket of the group is in memory and free to read at once; none otherwise.
  std::optional<std::vector<MutableListItem>> list_group_at_hand(Group& group, const PartitionId& partition,
                                                                 uint8_t key_type);
  static asio::awaitable<void> list_group_task(std::shared_ptr<LocalMutableStore> self, uint8_t number,
                                               PartitionId partition, uint8_t key_type, MutableListSender sender);
  std::filesystem::path bucket_path(const Group& group, uint32_t bucket) const;
  int index_directory() const { return index_directory_ ? index_directory_->get() : -1; }

  MutableStoreOptions options_;
  std::shared_ptr<const base::UniqueFd> index_directory_;  // the open `index` directory, when there was one
  std::atomic<bool> initial_entries_;
  GroupTable<Group> groups_;
  uint64_t absent_level_ = 1;  // the level of a group built after the opening
  MutableJournal journal_;
  // Whether the journal file may be on disk: set before it is written, cleared once it is removed.
  std::atomic<bool> journal_on_disk_{false};
  // Held by each journaled flush from its journal's writing to its settling: the journal file is one,
  // so a flush must not replace it while another one's bucket files are being written.
  base::AsyncMutex flush_turn_;
  uint32_t bucket_format_ = kMutableFormatVersion;
};

}  // namespace vesk::storage
