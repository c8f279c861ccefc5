/*
 * Keeps values in 256 groups chosen by the first key byte, each split into a number of buckets
 * (its level) chosen by the second. Reads and writes first try the buckets at hand where they can,
 * and otherwise run a `_now` method on a blocking thread, which loads the bucket file if needed. A
 * change is made under the bucket's lock, noted in the journal and marked dirty. A full flush
 * holds `flush_turn_`, snapshots the journal, writes the journal file, then the bucket files of
 * the due groups, and last settles the snapshot; a failure before the end leaves the journal in
 * place.
 */
#include "storage/local/mutable_store.h"

#include <fmt/format.h>

#include "base/allocator/allocator.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/messages/context.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <mutex>
#include <shared_mutex>

#include "storage/local/fan_out.h"
#include "storage/local/group_write_back.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/mutable_store_internal.h"
#include "storage/local/bucket_slots.h"
#include "storage/local/store_log.h"
#include "storage/mutable_listing.h"

namespace vesk::storage {

namespace {

// The positions of `items` in the order that brings the items of one bucket together, a key given
// twice in the order given, so that it keeps its last value. Each position is sorted as one word
// under the two bytes that choose the item's bucket: a batch can hold a million items, and a stable
// sort of the items themselves would take a buffer as large as the batch.
std::vector<uint64_t> bucket_order(const std::vector<MutableStoreItem>& items) {
  // The two choosing bytes take the top 16 bits and the position the other 48. Key bytes 0x12,
  // 0x34 at position 5 give 0x1234 << 48 | 5, and the mask at the end leaves 5.
  constexpr unsigned kPositionBits = 48;
  std::vector<uint64_t> order;
  order.reserve(items.size());
  for (size_t position = 0; position < items.size(); ++position) {
    const uint64_t chooser = (uint64_t{items[position].key[0]} << 8) | items[position].key[1];
    order.push_back((chooser << kPositionBits) | position);
  }
  // A plain sort is enough: the position makes every word distinct and settles ties in the order
  // given.
  std::sort(order.begin(), order.end());
  for (uint64_t& word : order) word &= (uint64_t{1} << kPositionBits) - 1;
  return order;
}

StoreError key_not_found(const KeyHash& key) {
  AddressWithId missing;
  std::copy(key.begin(), key.end(), missing.address.bytes.begin());
  return address_not_found(missing);
}

// The store and the gate are held by the job itself, so both outlive the caller's own references.
// An exception becomes an ordinary store error, which lets the flush that collects the results
// treat it like any failed write.
template <class Store>
asio::awaitable<StoreResult<void>> flush_groups_task(std::shared_ptr<Store> store, std::vector<uint8_t> run, bool sync,
                                                     std::shared_ptr<SyncGate> gate) {
  std::function<StoreResult<void>()> flush = [store, run = std::move(run), sync, gate = std::move(gate)] {
    return store->flush_groups(run, sync, gate);
  };
  try {
    co_return co_await base::run_blocking(std::move(flush));
  } catch (...) {
    co_return std::unexpected(store_error("Task failed"));
  }
}

// Adds the entries of `bucket` (number `b` of a group at `level`) that have `key_type` and belong to
// `partition` (any partition when it is all zero) to `out`. The entries of one second key byte and
// key type lie together in index order.
void list_bucket(const MutableBucket& bucket, uint32_t b, uint64_t level, const PartitionId& partition,
                 uint8_t key_type, std::vector<MutableListItem>& out) {
  const bool any_partition = std::all_of(partition.begin(), partition.end(), [](uint8_t v) { return v == 0; });
  auto prefix = [&](uint32_t number) { return std::pair(bucket.entries[number].key[1], bucket.entries[number].key[2]); };
  // A bucket covers an equal share of the 256 second-byte values: at level 4 the width is 64, so
  // bucket 1 holds bytes 64 to 127. This must agree with `bucket_for`, which places the entries.
  // The `max` avoids dividing by zero.
  const uint32_t width = static_cast<uint32_t>(256 / std::max<uint64_t>(level, 1));
  for (uint32_t v = b * width; v < (b + 1) * width; ++v) {
    auto wanted = std::pair(static_cast<uint8_t>(v), key_type);
    // The search may compare bytes 1 and 2 alone because the index is sorted by key bytes and all
    // entries of a group share byte 0.
    auto first = std::lower_bound(bucket.index.begin(), bucket.index.end(), wanted,
                                  [&](uint32_t n, const auto& w) { return prefix(n) < w; });
    for (auto it = first; it != bucket.index.end() && prefix(*it) == wanted; ++it) {
      const MutableEntry& entry = bucket.entries[*it];
      if (any_partition || entry.partition == partition) out.push_back({entry.key, entry.value});
    }
  }
}

}  // namespace

// A group that cannot be opened is answered like one that does not exist, with the level for
// absent groups; the error is not passed on.
uint64_t LocalMutableStore::group_level(uint8_t group) {
  auto found = groups_.existing(group);
  return found && *found != nullptr ? (*found)->level.load() : absent_level_;
}

std::filesystem::path LocalMutableStore::bucket_path(const Group& group, uint32_t bucket) const {
  return bucket_file_path(*options_.root, group.number, static_cast<uint8_t>(bucket));
}

// A group not built yet and not on disk holds nothing: there is nothing to load.
StoreResult<void> LocalMutableStore::load_bucket_now(uint8_t group, uint32_t bucket) {
  VESK_TRY(made, groups_.existing(group));
  if (made == nullptr) return {};
  Group& g = *made;
  Slot& s = slot(g, bucket);
  std::unique_lock lock(s.lock);
  return ensure_loaded(g, bucket, s);
}

// For callers that need the slot to exist. Code that must leave untouched buckets alone reads the
// pointer in `group.slots` itself and handles null.
LocalMutableStore::Slot& LocalMutableStore::slot(Group& group, uint32_t bucket) {
  return lazy_slot(group.slots[bucket]);
}

// True while memory is the only place the group's entries can be. `flush_groups` sets `has_files`
// before it writes the group's first file, and from then on a bucket that is not loaded has to be
// read.
bool LocalMutableStore::without_files(const Group& group) const {
  return !options_.root || !group.has_files.load(std::memory_order_acquire);
}

// Call it with the slot's lock held exclusively, since it replaces the bucket. `file_lock` is
// taken inside that lock, so the order is slot lock first, file lock second. In a store without a
// root it does nothing, and `loaded` then carries no meaning.
StoreResult<void> LocalMutableStore::ensure_loaded(Group& group, uint32_t bucket, Slot& s) {
  if (!options_.root || s.bucket.loaded) return {};
  std::lock_guard file(s.file_lock);
  if (s.bucket.loaded) return {};
  if (without_files(group)) {
    // There is no file to read yet, but the mark matters later: once the group has files, an
    // unmarked bucket would be read from disk and its entries in memory replaced.
    s.bucket.loaded = true;
    return {};
  }
  VESK_TRY(read, read_mutable_bucket_file(bucket_file_at(index_directory(), *group.directory, bucket)));
  s.bucket = std::move(read);
  // Set after the assignment, which overwrites the flag along with the rest of the bucket.
  s.bucket.loaded = true;
  return {};
}

// Finds the bucket of a stored key, locks it in the mode of `Lock` and makes sure it is loaded.
// The lock travels in the result, so the bucket stays put for as long as the caller keeps the
// `HeldBucket`. The key must already carry its type in byte 2.
template <class Lock>
StoreResult<LocalMutableStore::HeldBucket<Lock>> LocalMutableStore::take_bucket(const KeyHash& key,
                                                                               std::string_view load_context) {
  constexpr bool exclusive = std::is_same_v<Lock, std::unique_lock<std::shared_mutex>>;
  VESK_TRY(opened, groups_.get(key[0]));
  Group& group = *opened;
  for (;;) {
    uint64_t level = group.level.load(std::memory_order_acquire);
    uint32_t bucket = bucket_for(key[1], level);
    Slot& s = slot(group, bucket);
    Lock lock(s.lock);
    // A fan-out may have finished between reading the level and getting the lock. Second byte 200
    // is in bucket 1 at level 2 but in bucket 3 at level 4, so a stale choice would miss the entry
    // or add it to the wrong bucket.
    if (group.level.load(std::memory_order_acquire) != level) continue;
    if (options_.root && !s.bucket.loaded) {
      StoreResult<void> loaded;
      if constexpr (exclusive) {
        loaded = ensure_loaded(group, bucket, s);
      } else {
        // A shared lock cannot be turned into an exclusive one, so it is given up first; waiting
        // for the writer lock while still holding it would block this thread on itself.
        lock.unlock();
        std::unique_lock writer(s.lock);
        loaded = ensure_loaded(group, bucket, s);
      }
      if (!loaded) return std::unexpected(local_store_internal_error(load_context, std::move(loaded.error())));
      // The lock was free for a moment, so a reader starts over: the level and the loaded state
      // may both have changed. A writer kept its lock through the load and can go on.
      if constexpr (!exclusive) continue;
    }
    return HeldBucket<Lock>{&group, bucket, &s, std::move(lock)};
  }
}

// Call it with the bucket's lock held, after the entry is in place. The journal gets the whole new
// value, not a difference, so the last note for a key is all that is needed to apply it again.
void LocalMutableStore::record_change(Group& group, uint32_t bucket, const MutableEntry& entry) {
  if (options_.root) journal_.note(entry);
  mark_dirty(group, bucket);
}

void LocalMutableStore::mark_dirty(Group& group, uint32_t bucket) {
  // Only the change that turns a clean bucket dirty goes on to schedule a flush; further changes
  // before the next write ride along with it.
  if (group.dirty[bucket].exchange(1) != 0) return;
  Slot& s = slot(group, bucket);
  if (options_.flush_interval == 0 || !options_.run_later || !options_.root) return;
  // At most one delayed flush is outstanding per slot, even if the bucket is written by another
  // flush and dirtied again before the timer fires.
  if (s.flush_pending.exchange(true)) return;
  // A weak pointer lets the store be destroyed while timers are outstanding; a late one finds
  // nothing to lock and returns.
  std::weak_ptr<LocalMutableStore> weak = weak_from_this();
  const uint8_t group_number = group.number;
  // `flush_pending` is cleared before the flush starts, not after, so that a change arriving
  // during the flush can schedule the next one. The flush covers the whole group, not just the
  // bucket that asked for it, and does not sync.
  options_.run_later(std::chrono::seconds(options_.flush_interval), [weak, group_number, bucket] {
    auto store = weak.lock();
    if (!store) return;
    // The group is made: a change was put into it.
    if (Group* changed = store->groups_.find(group_number)) store->slot(*changed, bucket).flush_pending.store(false);
    (void)store->flush_group_number(group_number, false);
  });
}

StoreResult<MutableValue> LocalMutableStore::get_now(const PartitionId& partition, const KeyHash& key,
                                                     uint32_t key_type) {
  VESK_TRY(value, held_value(partition, lookup_key(key, key_type)));
  if (value) return *value;
  // The error names the key as the caller gave it, not the stored form with the type in byte 2.
  return std::unexpected(key_not_found(key));
}

StoreResult<MutableValue> LocalMutableStore::find_stored_now(const PartitionId& partition,
                                                             const KeyHash& stored_key) {
  VESK_TRY(value, held_value(partition, stored_key));
  if (value) return *value;
  return std::unexpected(key_not_found(stored_key));
}

// Three outcomes: an error when the bucket could not be loaded, an empty optional when the key is
// absent or its value is unset, and otherwise a copy of the value, made while `held` still owns
// the lock.
StoreResult<std::optional<MutableValue>> LocalMutableStore::held_value(const PartitionId& partition,
                                                                       const KeyHash& stored_key) {
  using Shared = std::shared_lock<std::shared_mutex>;
  VESK_TRY(held, take_bucket<Shared>(stored_key, "Failed to deserialize mutable store bucket for get"));
  const MutableBucket& bucket = held.slot->bucket;
  MutableLookup found = lookup_mutable_entry(bucket, stored_key, partition);
  if (!found.found) return std::nullopt;
  // The lookup gives a position in the sorted index; the number found there leads to the entry, as
  // entries themselves lie in the order they were added.
  const MutableValue& value = bucket.entries[bucket.index[found.position]].value;
  if (is_unset_value(value)) return std::nullopt;
  return value;
}

StoreResult<MutableBucket> LocalMutableStore::copy_bucket_now(uint8_t group, uint32_t bucket) {
  VESK_TRY(opened, groups_.get(group));
  Group& g = *opened;
  // The bucket number comes from the caller and indexes the slots directly, so it is checked
  // against the group's level first.
  if (bucket >= g.level.load(std::memory_order_acquire)) {
    return std::unexpected(store_error(fmt::format("mutable store group {} has no bucket {}", group, bucket)));
  }
  Slot& s = slot(g, bucket);
  std::shared_lock lock(s.lock);
  if (auto held = hold_loaded(g, bucket, s, lock); !held) return std::unexpected(std::move(held.error()));
  return s.bucket;
}

// Returns with the caller's shared lock held and the bucket loaded, or with an error and the lock
// released. The lock may be dropped on the way, so whatever the caller read from the slot earlier
// must be read again.
StoreResult<void> LocalMutableStore::hold_loaded(Group& group, uint32_t bucket, Slot& s,
                                                 std::shared_lock<std::shared_mutex>& lock) {
  if (!options_.root || s.bucket.loaded) return {};
  lock.unlock();
  {
    // The inner scope ends the exclusive lock before the shared one is taken again; both are on
    // the same mutex, and holding them together would deadlock this thread.
    std::unique_lock writer(s.lock);
    if (auto loaded = ensure_loaded(group, bucket, s); !loaded) {
      return std::unexpected(local_store_internal_error(
          error_set::msg::storage_local_mutable_store::kFailedToDeserializeMutableStoreBucket,
          std::move(loaded.error())));
    }
  }
  lock.lock();
  return {};
}

StoreResult<void> LocalMutableStore::replace_bucket_now(uint8_t group, uint32_t bucket, MutableBucket converted) {
  VESK_TRY(opened, groups_.get(group));
  Group& g = *opened;
  if (bucket >= g.level.load(std::memory_order_acquire)) {
    return std::unexpected(store_error(fmt::format("mutable store group {} has no bucket {}", group, bucket)));
  }
  Slot& s = slot(g, bucket);
  {
    std::unique_lock lock(s.lock);
    // Marks the bucket loaded, so that no later access reads the old file over it.
    converted.loaded = true;
    // Rebuilds the key column from the index that came with the bucket. The index itself is taken
    // as given: it must already be in key order.
    set_mutable_index(converted, std::move(converted.index));
    s.bucket = std::move(converted);
  }
  // The bucket is marked for writing as a whole; its entries are not noted in `journal_`.
  mark_dirty(g, bucket);
  return {};
}

// Writes one value into a bucket the caller holds exclusively. The lookup must happen under that
// same lock, because `insert_at` is only right until the next insertion.
template <class Lock>
void LocalMutableStore::put_held(HeldBucket<Lock>& held, const PartitionId& partition, const KeyHash& stored_key,
                                 const MutableValue& value) {
  MutableBucket& bucket = held.slot->bucket;
  MutableLookup found = lookup_mutable_entry(bucket, stored_key, partition);
  if (found.found) {
    MutableValue& current = bucket.entries[bucket.index[found.position]].value;
    // Storing the value already held dirties nothing and adds nothing to the journal.
    if (current == value) return;
    current = value;
  } else {
    // An unset value for an absent key needs no entry. For a key that has one, the entry stays and
    // takes the unset value, so that the removal reaches the bucket file and `held_value` reports
    // the key as missing.
    if (is_unset_value(value)) return;
    insert_mutable_entry(bucket, found.insert_at, MutableEntry{partition, stored_key, value});
  }
  record_change(*held.group, held.bucket, MutableEntry{partition, stored_key, value});
}

StoreResult<void> LocalMutableStore::store_now(const PartitionId& partition, const KeyHash& key, uint32_t key_type,
                                               const MutableValue& value) {
  using Exclusive = std::unique_lock<std::shared_mutex>;
  const KeyHash stored_key = lookup_key(key, key_type);
  VESK_TRY(held, take_bucket<Exclusive>(stored_key, "Failed to deserialize mutable store bucket"));
  put_held(held, partition, stored_key, value);
  return {};
}

StoreResult<void> LocalMutableStore::store_batch_now(const PartitionId& partition, std::vector<MutableStoreItem> items,
                                                     uint32_t key_type) {
  // Keys take their stored form here because `put_in_order` looks them up as they are.
  for (MutableStoreItem& item : items) item.key = lookup_key(item.key, key_type);
  return put_in_order(partition, items, bucket_order(items));
}

// Takes one lock for each run of items in the same bucket, which is why the positions should come
// from `bucket_order`. Errors do not stop it: the remaining items are still stored and the first
// error is returned, so a failed batch may be partly in place.
StoreResult<void> LocalMutableStore::put_in_order(const PartitionId& partition,
                                                  const std::vector<MutableStoreItem>& items,
                                                  std::span<const uint64_t> positions) {
  using Exclusive = std::unique_lock<std::shared_mutex>;
  std::optional<StoreError> first;
  std::optional<HeldBucket<Exclusive>> held;
  for (uint64_t position : positions) {
    const MutableStoreItem& item = items[position];
    // A held bucket cannot be fanned out: the fan-out takes every bucket's lock of the group.
    const bool same_bucket = held && held->group->number == item.key[0] &&
                             held->bucket == bucket_for(item.key[1], held->group->level.load());
    if (!same_bucket) {
      // Lets go of the old bucket before locking the next, so this thread does not hold two slot
      // locks at once.
      held.reset();
      auto taken = take_bucket<Exclusive>(item.key, "Failed to deserialize mutable store bucket");
      if (!taken) {
        if (!first) first = std::move(taken.error());
        // `held` is empty now, so the next item of the same bucket tries the load again.
        continue;
      }
      held.emplace(std::move(*taken));
    }
    put_held(*held, partition, item.key, item.value);
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

// An empty optional means the answer is not known without waiting, and the caller must take the
// blocking way. A result with an error inside is a final answer: the bucket was at hand and has no
// value for the key.
std::optional<StoreResult<MutableValue>> LocalMutableStore::get_if_at_hand(const PartitionId& partition,
                                                                           const KeyHash& key, uint32_t key_type) {
  const KeyHash stored_key = lookup_key(key, key_type);
  auto held = bucket_at_hand<std::shared_lock<std::shared_mutex>>(stored_key);
  if (!held) return std::nullopt;
  const MutableBucket& bucket = held->slot->bucket;
  MutableLookup found = lookup_mutable_entry(bucket, stored_key, partition);
  if (found.found) {
    const MutableValue& value = bucket.entries[bucket.index[found.position]].value;
    if (!is_unset_value(value)) return StoreResult<MutableValue>(value);
  }
  return StoreResult<MutableValue>(std::unexpected(key_not_found(key)));
}

// Returns empty, with nothing changed, when the bucket is not at hand; the caller can then run
// `store_now` without storing twice.
std::optional<StoreResult<void>> LocalMutableStore::store_if_at_hand(const PartitionId& partition, const KeyHash& key,
                                                                     uint32_t key_type, const MutableValue& value) {
  const KeyHash stored_key = lookup_key(key, key_type);
  auto held = bucket_at_hand<std::unique_lock<std::shared_mutex>>(stored_key);
  if (!held) return std::nullopt;
  put_held(*held, partition, stored_key, value);
  return StoreResult<void>{};
}

// Returns the value from before the call, and the caller learns the outcome by comparing it with
// `expected`: with B stored and A expected, B comes back and nothing changes. The lookup,
// comparison and write happen under one exclusive lock, so no other change can fall between them.
StoreResult<MutableValue> LocalMutableStore::compare_and_swap_now(const PartitionId& partition, const KeyHash& key,
                                                                  const MutableValue& expected,
                                                                  const MutableValue& value, uint32_t key_type) {
  using Exclusive = std::unique_lock<std::shared_mutex>;
  const KeyHash stored_key = lookup_key(key, key_type);
  VESK_TRY(held, take_bucket<Exclusive>(stored_key, "Failed to deserialize mutable store bucket"));
  MutableBucket& bucket = held.slot->bucket;
  MutableLookup found = lookup_mutable_entry(bucket, stored_key, partition);
  if (found.found) {
    MutableValue& current = bucket.entries[bucket.index[found.position]].value;
    MutableValue before = current;
    if (current != expected) return before;
    current = value;
    record_change(*held.group, held.bucket, MutableEntry{partition, stored_key, value});
    return before;
  }
  // An absent key matches only an unset `expected`. Any other expectation fails and gets
  // `MutableValue{}` back; a match inserts the new value.
  if (!is_unset_value(expected)) return MutableValue{};
  insert_mutable_entry(bucket, found.insert_at, MutableEntry{partition, stored_key, value});
  record_change(*held.group, held.bucket, MutableEntry{partition, stored_key, value});
  return MutableValue{};
}

// Locks one bucket at a time, so writers elsewhere in the group can go on; the list is not a
// picture of one single moment.
StoreResult<std::vector<MutableListItem>> LocalMutableStore::list_group_now(Group& group,
                                                                           const PartitionId& partition,
                                                                           uint8_t key_type) {
  for (;;) {
    // The list starts empty in each round. Keeping entries from an abandoned round would return
    // those a fan-out moved twice.
    std::vector<MutableListItem> out;
    const uint64_t level = group.level.load();
    for (uint32_t b = 0; b < level; ++b) {
      Slot& s = slot(group, b);
      std::shared_lock lock(s.lock);
      if (auto held = hold_loaded(group, b, s, lock); !held) return std::unexpected(std::move(held.error()));
      list_bucket(s.bucket, b, level, partition, key_type, out);
    }
    if (group.level.load() == level) return out;  // else a fan-out moved entries meanwhile: list again
  }
}

// Runs on the coroutine's own thread, so it neither waits for a lock nor reads a file. Empty means
// some bucket was not available and the partial list is dropped; a present but empty vector means
// that nothing matched.
std::optional<std::vector<MutableListItem>> LocalMutableStore::list_group_at_hand(Group& group,
                                                                                 const PartitionId& partition,
                                                                                 uint8_t key_type) {
  std::vector<MutableListItem> out;
  const uint64_t level = group.level.load(std::memory_order_acquire);
  const bool no_files = without_files(group);
  for (uint32_t b = 0; b < level; ++b) {
    // Reads the pointer directly rather than through `slot`, which would create slots just to find
    // them empty.
    Slot* s = group.slots[b].load(std::memory_order_acquire);
    if (s == nullptr) {
      if (!no_files) return std::nullopt;  // never loaded
      continue;  // a bucket held in memory that never received an entry
    }
    std::shared_lock lock(s->lock, std::try_to_lock);
    // `loaded` counts only for a group with files; without them a bucket is complete in memory
    // whether or not it was ever marked.
    if (!lock.owns_lock() || (!no_files && !s->bucket.loaded)) return std::nullopt;
    list_bucket(s->bucket, b, level, partition, key_type, out);
  }
  // Entries may have moved between buckets already listed and those still to come, so a changed
  // level makes the whole list worthless.
  if (group.level.load(std::memory_order_acquire) != level) return std::nullopt;
  return out;
}

// The store pointer, partition and sender are parameters by value, because the task runs detached
// and may outlive the call to `list`. Its copy of the sender keeps the stream open until this
// group is done.
asio::awaitable<void> LocalMutableStore::list_group_task(std::shared_ptr<LocalMutableStore> self, uint8_t number,
                                                         PartitionId partition, uint8_t key_type,
                                                         MutableListSender sender) {
  // A group on disk not opened yet is opened on the blocking pool, with the reading of its buckets.
  Group* group = self->groups_.at_hand(number);
  StoreResult<std::vector<MutableListItem>> listed = std::vector<MutableListItem>{};
  std::optional<std::vector<MutableListItem>> at_hand;
  if (group != nullptr) at_hand = self->list_group_at_hand(*group, partition, key_type);
  if (at_hand) {
    listed = std::move(*at_hand);
  } else {
    // Capturing by reference works because the coroutine stays suspended, with its frame alive,
    // until the job has finished.
    std::function<StoreResult<std::vector<MutableListItem>>()> reading =
        [&]() -> StoreResult<std::vector<MutableListItem>> {
      VESK_TRY(opened, self->groups_.get(number));
      return self->list_group_now(*opened, partition, key_type);
    };
    listed = co_await base::run_blocking(std::move(reading));
  }
  // A failed group puts its error into the stream as an item; the other groups' tasks go on.
  if (!listed) {
    (void)sender.try_send(std::unexpected(std::move(listed.error())));
    co_return;
  }
  // A receiver that is gone ends this group's listing; nobody is waiting to hear of it.
  if (auto sent = send_listed_entries(sender, *listed); !sent) {
    VESK_LOG_DEBUG(kMutableTarget, "Group {} stopped listing: {}", number, describe(sent.error()));
  }
}

StoreResult<std::vector<MutableListItem>> LocalMutableStore::list_now(const PartitionId& partition,
                                                                      uint32_t key_type) {
  std::vector<MutableListItem> items;
  if (key_type == 0) return items;
  std::optional<StoreError> unopened;
  std::vector<Group*> groups = groups_.every_group(&unopened);
  // One group that cannot be opened fails the whole listing, rather than giving a list that
  // silently lacks its entries.
  if (unopened) return std::unexpected(std::move(*unopened));
  for (auto& group : groups) {
    VESK_TRY(listed, list_group_now(*group, partition, static_cast<uint8_t>(key_type)));
    items.insert(items.end(), listed.begin(), listed.end());
  }
  return items;
}

// The new level is published by a callback, so that `split_group_buckets` picks the moment. Its
// release store pairs with the acquire loads in `take_bucket`, which start over when they see the
// level change under their lock.
StoreResult<void> LocalMutableStore::fan_out(Group& group, uint64_t level, uint64_t new_level) {
  VESK_TRY_VOID(split_group_buckets(
      group, level, new_level, [&](uint32_t b) -> Slot& { return slot(group, b); },
      [&](uint32_t b, Slot& s) { return ensure_loaded(group, b, s); },
      [&] { group.level.store(new_level, std::memory_order_release); }));
  return {};
}

// Writes the group out at the level it has now, through `commit_group_to_level`. `flush_groups`
// uses it when the level in memory differs from the recorded one, where replacing just the dirty
// files would mix two ways of dividing the entries.
StoreResult<void> LocalMutableStore::commit_group(Group& group, bool sync) {
  NewBucketWriter writer;
  writer.messages = mutable_bucket_write_messages("mutable store serialize_to_new task failed");
  writer.sync_directory = sync_mutable_bucket_directory;
  return commit_group_to_level(
      group, group.level.load(), sync, std::move(writer), [&](uint32_t b) -> Slot& { return slot(group, b); },
      [&](uint32_t b, Slot& s) { return ensure_loaded(group, b, s); },
      [](const MutableBucket& bucket) { return bucket.entries.empty(); },
      [&](const MutableBucket& bucket, const std::filesystem::path& target, FileReplacements& batch) {
        return stage_mutable_bucket_file(bucket, group.format_version, target, batch);
      });
}

// Frees the memory of clean, loaded buckets in the given groups, including those the step did not
// write itself. A later access reads them back from their files.
void LocalMutableStore::release_written_buckets(const std::bitset<256>& groups) {
  for (unsigned number = 0; number < 256; ++number) {
    if (!groups.test(number)) continue;
    // A group a step wrote is made.
    Group* written = groups_.find(static_cast<uint8_t>(number));
    // Without files the entries exist only in memory, and releasing them would lose them.
    if (written == nullptr || without_files(*written)) continue;
    Group& group = *written;
    const uint64_t level = group.level.load(std::memory_order_acquire);
    for (uint32_t b = 0; b < level; ++b) {
      Slot* s = group.slots[b].load(std::memory_order_acquire);
      if (s == nullptr) continue;
      std::unique_lock lock(s->lock);
      // Checked under the exclusive lock, so no change can slip in before the release. A bucket
      // dirtied again since the flush holds values its file lacks and must stay.
      if (group.dirty[b].load() != 0 || !s->bucket.loaded) continue;
      release_bucket_items(s->bucket);
      s->bucket.loaded = false;
    }
  }
}

// A dirty bucket need not be in memory: one written without sync may have been released, and a
// syncing flush then marks it dirty again. It has to be read back before it is written, or its
// file would be replaced by an empty bucket.
StoreResult<void> LocalMutableStore::load_dirty_buckets(Group& group) {
  const uint64_t level = group.level.load(std::memory_order_acquire);
  for (uint32_t b = 0; b < level; ++b) {
    Slot* s = group.slots[b].load(std::memory_order_acquire);
    if (s == nullptr || group.dirty[b].load() == 0) continue;
    std::unique_lock lock(s->lock);
    VESK_TRY_VOID(ensure_loaded(group, b, *s));
  }
  return {};
}

// Opens all the groups before touching any file, so a group that cannot be opened fails the call
// with nothing written. After that each group goes through `prepare`, which may grow it, and its
// dirty buckets through `stage`, all into one shared batch.
StoreResult<void> LocalMutableStore::flush_groups(std::span<const uint8_t> numbers, bool sync,
                                                std::shared_ptr<SyncGate> gate) {
  std::vector<Group*> groups;
  for (uint8_t number : numbers) {
    VESK_TRY(group, groups_.get(number));
    groups.push_back(group);
  }
  auto prepare = [&](Group& group) -> StoreResult<std::optional<uint64_t>> {
    // Set before the first file can appear, so that a bucket first touched from now on is looked
    // for on disk.
    group.has_files.store(true, std::memory_order_release);
    // Buckets written earlier without sync are written again, because this flush promises that
    // they reach stable storage.
    if (sync) mark_unsynced_dirty(group);
    // Must come after the marking above, which can make released buckets dirty, and before
    // `grow_when_due`, which counts entries in memory.
    VESK_TRY_VOID(load_dirty_buckets(group));
    auto entries = [](const MutableBucket& bucket) { return bucket.entries.size(); };
    auto grow = [&](uint64_t from, uint64_t to) { return fan_out(group, from, to); };
    VESK_TRY(level, grow_when_due(group, group.level.load(), entries, grow));
    // An unchanged level, or a group in another format version, takes the ordinary way: only its
    // dirty buckets are replaced. Recorded level 2 with level 4 in memory makes `commit_group`
    // write the group, and the empty optional then says that no bucket is left to stage.
    if (group.format_version != kMutableFormatVersion || level == group.recorded_level.load()) return level;
    VESK_TRY_VOID(commit_group(group, sync));
    return std::nullopt;
  };
  auto stage = [&](Group& group, uint32_t b, Slot& s, FileReplacements& into) {
    return stage_mutable_bucket_file(s.bucket, group.format_version, bucket_path(group, b), into);
  };
  auto nothing_first = [](Group&) { return StoreResult<void>{}; };
  auto sync_directory = [](Group& group) { sync_mutable_bucket_directory(*group.directory); };
  FileReplacements batch(sync, "bucket", mutable_bucket_write_messages(), std::move(gate));
  return flush_groups_together(std::span<Group* const>(groups), batch, sync, prepare, stage, nothing_first,
                               sync_directory);
}

// Flushes the group's bucket files alone; the journal file is neither written nor settled on this
// path.
StoreResult<void> LocalMutableStore::flush_group_number(uint8_t group, bool sync) {
  const uint8_t numbers[] = {group};
  return flush_groups(numbers, sync);
}

// Looks only at groups already made: one that was never opened cannot hold unwritten changes.
std::vector<uint8_t> LocalMutableStore::groups_due(bool sync) const {
  std::vector<uint8_t> due;
  for (const auto& group : groups_.made()) {
    if (flush_due(*group, sync)) due.push_back(group->number);
  }
  return due;
}

// Tells whether a flush replaces exactly one bucket file. Dirty buckets 0 and 3 count as two and
// need the journal, and so do a dirty bucket 0 and an unsynced bucket 3 when syncing. A bucket
// that is both counts once.
bool LocalMutableStore::lands_whole_unjournaled(std::span<const uint8_t> due, bool sync) const {
  // A journal left on disk holds older values that the next opening would apply over newer files,
  // so the flush has to replace it even for a single bucket.
  if (journal_on_disk_.load() || due.size() != 1) return false;
  const Group* group = groups_.find(due[0]);
  if (group == nullptr || group->writes_under_way.load() != 0) return false;
  size_t written = 0;
  for (size_t b = 0; b < group->dirty.size(); ++b) {
    written += group->dirty[b].load() != 0 || (sync && group->unsynced[b].load() != 0);
  }
  return written == 1;
}

StoreResult<void> LocalMutableStore::write_flush_journal(const MutableJournalChanges& changes, bool sync) {
  if (changes.empty()) return {};
  return write_journal_file(changes, sync);
}

// Changes noted during the flush, or given a newer value since, are still pending, and the journal
// file is replaced by just those. With none left, the file is removed if there is one.
StoreResult<void> LocalMutableStore::settle_flush_journal(const MutableJournalChanges& changes, bool sync) {
  if (changes.empty()) return {};
  if (!journal_.settle(changes)) return write_journal_file(journal_.pending(), sync);
  return journal_on_disk_.load() ? remove_journal_file(sync) : StoreResult<void>{};
}

StoreResult<void> LocalMutableStore::write_journal_file(const MutableJournalChanges& changes, bool sync) {
  // Set before the write, so that a failed attempt still counts as a file that may be there.
  // `remove_journal_file` clears it only after the removal succeeded.
  journal_on_disk_.store(true);
  return write_journal(*options_.root, changes, sync);
}

StoreResult<void> LocalMutableStore::remove_journal_file(bool sync) {
  VESK_TRY_VOID(remove_journal(*options_.root, sync));
  journal_on_disk_.store(false);
  return {};
}

StoreResult<void> LocalMutableStore::flush_now(bool sync) {
  if (!options_.root) return {};
  // Taken before any bucket is written: settling must forget only changes that this flush had a
  // chance to write, and later ones are not in the snapshot.
  const MutableJournalChanges changes = journal_.pending();
  const std::vector<uint8_t> due = groups_due(sync);
  if (!lands_whole_unjournaled(due, sync)) {
    auto journaled = write_flush_journal(changes, sync);
    if (!journaled) return std::unexpected(with_context(std::move(journaled.error()), "Failed to flush store to disk"));
  }
  auto flush_batch = [&](std::span<const uint8_t> batch) { return flush_groups(batch, sync); };
  auto flushed = flush_batches_in_turn(due, flush_batch);
  // Settles only when every batch succeeded. After a failure the journal stays on disk and the
  // changes stay pending for the next flush.
  if (flushed) flushed = settle_flush_journal(changes, sync);
  if (!flushed) return std::unexpected(with_context(std::move(flushed.error()), "Failed to flush store to disk"));
  return {};
}

asio::awaitable<StoreResult<MutableValue>> LocalMutableStore::get(PartitionId partition, KeyHash key,
                                                                  uint32_t key_type) {
  if (auto answered = get_if_at_hand(partition, key, key_type)) co_return std::move(*answered);
  // Keeps the store alive across the suspension; the parameters captured by reference live in the
  // coroutine frame, which waits for the job.
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return get_now(partition, key, key_type); });
}

asio::awaitable<StoreResult<void>> LocalMutableStore::store(PartitionId partition, KeyHash key, uint32_t key_type,
                                                            MutableValue value) {
  if (auto stored = store_if_at_hand(partition, key, key_type, value)) co_return std::move(*stored);
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return store_now(partition, key, key_type, value); });
}

// A small batch, or one for a store without files, is stored by a single job and left for a later
// flush. A larger one is stored and flushed in steps over ranges of groups, and each step releases
// its buckets, which bounds the memory a huge batch needs.
asio::awaitable<StoreResult<void>> LocalMutableStore::store_batch(PartitionId partition,
                                                                  std::vector<MutableStoreItem> items,
                                                                  uint32_t key_type) {
  if (items.empty()) co_return StoreResult<void>{};
  auto self = shared_from_this();
  if (!options_.root || items.size() <= kWholeBatchItems) {
    auto job = [&] { return store_batch_now(partition, std::move(items), key_type); };
    co_return co_await base::run_blocking(std::move(job));
  }
  std::function<std::vector<uint64_t>()> ordering = [&items, key_type] {
    for (MutableStoreItem& item : items) item.key = lookup_key(item.key, key_type);
    return bucket_order(items);
  };
  const std::vector<uint64_t> order = co_await base::run_blocking(std::move(ordering));
  std::optional<StoreError> first;
  for (size_t from = 0; from < order.size();) {
    // Each step starts at the group of the first item left, so groups without items cost nothing.
    // The end is held at 255, the last group, so the later cast to `uint8_t` keeps its value.
    const unsigned first_group = items[order[from]].key[0];
    const unsigned last_group = std::min(255u, first_group + kGroupsPerBatchStep - 1);
    size_t to = from;
    while (to < order.size() && items[order[to]].key[0] <= last_group) ++to;
    const std::span<const uint64_t> step(order.data() + from, to - from);
    std::function<StoreResult<void>()> putting = [this, &partition, &items, step] {
      return put_in_order(partition, items, step);
    };
    StoreResult<void> put = co_await base::run_blocking(std::move(putting));
    // An error is kept but does not end the loop: the step is still flushed and later steps still
    // run, so a failed batch may be partly stored.
    if (!put && !first) first = std::move(put.error());
    StoreResult<void> flushed = co_await flush_batch_step(static_cast<uint8_t>(first_group),
                                                          static_cast<uint8_t>(last_group), to == order.size());
    if (!flushed && !first) first = std::move(flushed.error());
    from = to;
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return StoreResult<void>{};
}

// Flushes the groups from `first` to `last` after one step of a batch. It holds `flush_turn_`
// throughout, so no other flush that takes the turn can replace the journal file between its
// writing and its settling.
asio::awaitable<StoreResult<void>> LocalMutableStore::flush_batch_step(uint8_t first, uint8_t last, bool last_step) {
  auto self = shared_from_this();
  base::AsyncMutex::Guard turn = co_await flush_turn_.lock();
  // The snapshot covers every group, not just this step's, so the journal written from it also
  // keeps the changes that the step leaves unwritten.
  const MutableJournalChanges changes = journal_.pending();
  std::function<StoreResult<void>()> journaling = [this, &changes] { return write_flush_journal(changes, false); };
  StoreResult<void> flushed = co_await base::run_blocking(std::move(journaling));
  std::vector<uint8_t> due = groups_due(false);
  std::erase_if(due, [first, last](uint8_t group) { return group < first || group > last; });
  std::bitset<256> written;
  // Recorded before `due` is moved into the flush; the settling below needs to know which groups
  // were written.
  for (uint8_t group : due) written.set(group);
  if (flushed) flushed = co_await flush_groups_at_once(std::move(due), false);
  if (flushed) {
    std::function<StoreResult<void>()> settling = [this, &changes, &written, last_step]() -> StoreResult<void> {
      release_written_buckets(written);
      // The step's buckets, lists and journal were built and freed on several blocking threads:
      // their heaps give the memory back, or each would keep a step's worth until the batch ends.
      base::trim_system_heaps();
      // Only the written groups are settled; the snapshot's changes in other groups have not
      // reached their files and stay pending.
      const bool none_left = journal_.settle_groups(changes, written);
      // Between steps the journal file is left as it is, since the next step replaces it. Only the
      // last step removes it or cuts it down to what is still pending.
      if (!last_step) return {};
      return none_left ? remove_journal_file(false) : write_journal_file(journal_.pending(), false);
    };
    flushed = co_await base::run_blocking(std::move(settling));
  }
  if (!flushed) co_return std::unexpected(with_context(std::move(flushed.error()), "Failed to flush store to disk"));
  co_return StoreResult<void>{};
}

// Used by `flush` and `flush_batch_step`, both of which hold the flush turn while they wait for
// it. With nothing due no job is started and it succeeds at once.
asio::awaitable<StoreResult<void>> LocalMutableStore::flush_groups_at_once(std::vector<uint8_t> due, bool sync) {
  auto self = shared_from_this();
  // The due groups are split into a few runs of neighbours, each flushed by one blocking job with
  // one batch of file replacements; the batches start their syncs together, so that they share
  // journal commits.
  auto gate = std::make_shared<SyncGate>();
  base::JoinSet<StoreResult<void>> flushes;
  for (std::vector<uint8_t>& run : flush_runs(due, kFlushJobs)) {
    flushes.spawn(flush_groups_task(self, std::move(run), sync, gate));
  }
  std::optional<StoreError> first;
  // All results are awaited even after a failure, so that no job of this flush is still writing
  // files when the caller gives up its turn. The first error is the one returned.
  for (;;) {
    auto outcome = co_await flushes.join_next();
    if (!outcome) break;
    // An outcome without a value means that the task itself did not finish normally; it counts as
    // a failed flush.
    StoreResult<void> result = *outcome ? std::move(**outcome) : std::unexpected(store_error("Task failed"));
    if (!result && !first) first = std::move(result.error());
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return StoreResult<void>{};
}

asio::awaitable<StoreResult<MutableValue>> LocalMutableStore::compare_and_swap(PartitionId partition, KeyHash key,
                                                                               MutableValue expected,
                                                                               MutableValue value, uint32_t key_type) {
  auto self = shared_from_this();
  // Goes straight to a blocking thread, as there is no attempt at hand for this operation.
  co_return co_await base::run_blocking([&] { return compare_and_swap_now(partition, key, expected, value, key_type); });
}

asio::awaitable<StoreResult<MutableListing>> LocalMutableStore::list(PartitionId partition, uint32_t key_type) {
  // The channel is unbounded because entries are sent below before the caller has the receiver; a
  // bounded one could fill up with nobody reading.
  auto [sender, listing] = base::unbounded_channel<StoreResult<MutableListItem>>();
  if (key_type == 0) co_return std::move(listing);  // nothing is listed: the stream ends at once
  // A group held in memory is listed at once; every other group gets a task of its own, each with its
  // own sender; the stream ends when the last of them ends.
  auto self = shared_from_this();
  for (unsigned number = 0; number < 256; ++number) {
    const auto group_number = static_cast<uint8_t>(number);
    Group* group = groups_.find(group_number);
    if (group == nullptr && !groups_.unopened(group_number)) continue;  // never made and not on disk: empty
    if (group != nullptr) {
      if (auto at_hand = list_group_at_hand(*group, partition, static_cast<uint8_t>(key_type))) {
        // The receiver is still here: the listing has not been returned yet.
        static_cast<void>(send_listed_entries(sender, *at_hand));
        continue;
      }
    }
    // The task gets a copy of the sender. The one made here goes away on return, so it does not
    // hold the stream open.
    base::spawn_detached(list_group_task(self, group_number, partition, static_cast<uint8_t>(key_type), sender));
  }
  co_return std::move(listing);
}

asio::awaitable<StoreResult<void>> LocalMutableStore::flush(bool sync) {
  auto self = shared_from_this();
  if (!options_.root) co_return StoreResult<void>{};
  // The journal steps are those of flush_now, so that the groups' files, written in parallel, land
  // whole or not at all; a flush that replaces a single bucket file needs none for that.
  base::AsyncMutex::Guard turn = co_await flush_turn_.lock();
  const MutableJournalChanges changes = journal_.pending();
  // Taken after the snapshot. With `sync` it can name groups even when no change is pending,
  // because buckets written earlier without sync are due as well.
  std::vector<uint8_t> due = groups_due(sync);
  StoreResult<void> flushed;
  // Without pending changes there is no journal to write or to settle: the flush that finds nothing
  // to do, as at the end of most calls, then takes no turn on the blocking threads.
  if (!changes.empty() && !lands_whole_unjournaled(due, sync)) {
    std::function<StoreResult<void>()> journaling = [this, &changes, sync] { return write_flush_journal(changes, sync); };
    flushed = co_await base::run_blocking(std::move(journaling));
  }
  if (flushed) flushed = co_await flush_groups_at_once(std::move(due), sync);
  // Skipped after a failed flush, so that the journal on disk and the pending changes both survive
  // it.
  if (flushed && !changes.empty()) {
    std::function<StoreResult<void>()> settling = [this, &changes, sync] { return settle_flush_journal(changes, sync); };
    flushed = co_await base::run_blocking(std::move(settling));
  }
  if (!flushed) co_return std::unexpected(with_context(std::move(flushed.error()), "Failed to flush store to disk"));
  co_return StoreResult<void>{};
}

}  // namespace vesk::storage
