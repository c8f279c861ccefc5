/*
 * Answers queries and reads of stored fragments. The first address byte picks one of 256 groups,
 * the second a bucket in it, and a search of the bucket's key order gives the record, whose pack
 * location leads to the payload. Groups and buckets on disk are read when first needed. A slot's
 * lock is taken before its file lock, and the group's bucket count is read again under the slot
 * lock, because a fan-out may have changed it meanwhile. The blocking methods do the work; the
 * coroutines at the end run them on the blocking pool.
 */
#include "storage/local/immutable_store.h"

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "storage/local/fan_out.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/store_maintenance.h"
#include "storage/local/bucket_slots.h"
#include "storage/local/compaction.h"

namespace vesk::storage {

using namespace store_internal;

DelayedRunner runtime_delayed_runner() {
  return [](std::chrono::seconds delay, std::function<void()> task) {
    // Delay and task are passed as parameters, not captured: a coroutine keeps its parameters in
    // its own frame, while captures would stay in the lambda object, which is gone before the
    // sleep is over.
    base::spawn_detached([](std::chrono::seconds wait, std::function<void()> job) -> asio::awaitable<void> {
      co_await base::sleep_for(wait);
      co_await base::run_blocking(job);
    }(delay, std::move(task)));
  };
}

LocalImmutableStore::LocalImmutableStore(ImmutableStoreOptions options)
    : options_(std::move(options)), reads_(kReadLanes, kReadLanesWhenSlow, kSlowRead) {
  // The destructor and `open` use the tracker without a null check, so a store built without one
  // gets its own.
  if (!options_.tracker) options_.tracker = std::make_shared<MaintenanceTracker>();
}

// Background work holds the store only weakly; what still waits for its next turn is stopped.
LocalImmutableStore::~LocalImmutableStore() {
  options_.tracker->tasks.abort_all();
}

std::unique_ptr<LocalImmutableStore::Group> LocalImmutableStore::new_group(uint8_t number, uint64_t level,
                                                                          uint32_t format) const {
  std::optional<std::filesystem::path> dir;
  if (options_.root) dir = group_directory(*options_.root, number);
  auto group = std::make_unique<Group>(number, std::move(dir), options_.tracker);
  // `open` sets the index directory and the open-file bound before it builds its first group,
  // because both are handed on here. Group 10 lists its packs under "0a/pack".
  if (index_directory_) group->pack_store.list_through(index_directory_, fmt::format("{:02x}/pack", number));
  group->pack_store.bound_open_files(pack_files_bound_);
  group->threshold = std::max<uint64_t>(options_.fan_out_threshold, 1);
  group->bucket_count = level;
  group->format_version = format;
  return group;
}

// Only the groups the index directory lists are built, and of those only the ones the format decision
// needs are read here: groups in order until the first with a level marker (which decides the current
// format). Every other listed group's directory is read at its first use. Each group not listed has no
// directory, so no bucket or pack file, and is built on first use at the level such a group has in
// this store.
StoreResult<std::shared_ptr<LocalImmutableStore>> LocalImmutableStore::open(ImmutableStoreOptions options) {
  // The order of the steps below matters: the bound and the index directory first, then the
  // format, then the groups that depend on it.
  std::shared_ptr<LocalImmutableStore> store(new LocalImmutableStore(std::move(options)));
  store->pack_files_bound_ = store_descriptor_bounds().pack_files;
  const auto& root = store->options_.root;
  VESK_TRY(listing, root ? list_index_directory(*root) : StoreResult<IndexListing>(IndexListing{}));
  const bool index_exists = listing.exists;
  store->index_directory_ = listing.directory;
  const uint64_t default_level = store->options_.default_level;
  bool any_marker = false;
  std::vector<std::pair<std::unique_ptr<Group>, bool>> listed;  // with whether its directory is there
  std::bitset<256> unread = listing.groups;
  for (unsigned g = 0; g < 256 && !any_marker; ++g) {
    if (!listing.groups.test(g)) continue;
    unread.reset(g);
    // The 5 is provisional: the format is decided from what these groups hold and is written into
    // them below. A group read here leaves `unread`, so it is not deferred as well.
    VESK_TRY(read, store->read_listed_group(static_cast<uint8_t>(g), 5));
    any_marker = read.first->recorded_level.load() != 0;
    listed.push_back(std::move(read));
  }
  // The tests run from left to right, so bucket files are looked at only in an existing index
  // where no level marker turned up. An index without a marker and without older bucket files
  // stays at format 4; a new store starts at 5.
  const uint32_t format = (!index_exists || any_marker || has_legacy_bucket_versions(*root / "index")) ? 5 : 4;
  // A group with no directory holds no bucket or pack files in any layout. In the current format
  // its first flush writes a level marker, so it starts at the default level like a group of a
  // new store rather than spreading a few records over 256 bucket files.
  const uint64_t absent_level = (format == 5 || !index_exists) ? default_level : 256;
  for (auto& [group, present] : listed) {
    group->format_version = format;
    // `read_listed_group` starts a group at 256 buckets, which is wrong for one whose directory
    // turned out not to be there.
    if (!present) group->bucket_count = absent_level;
    const uint8_t number = group->number;
    store->groups_.place(number, std::move(group));
  }
  store->absent_level_ = absent_level;
  store->format_ = format;
  // The closures below are kept by the store's own group table, so they hold a plain pointer; a
  // shared one would make the store keep itself alive.
  LocalImmutableStore* self = store.get();
  store->groups_.set_maker([self, absent_level, format](uint8_t number) {
    return self->new_group(number, absent_level, format);
  });
  // Comes after `format_` and `absent_level_` are set, since `open_group` builds on both.
  store->groups_.defer(unread, [self](uint8_t number) { return self->open_group(number); });
  StoreCompaction::load_resume_point(*store);
  // By now the groups, the format and the resume point are in place, so work that reaches the
  // store through the tracker finds it complete.
  set_maintenance_store(*store->options_.tracker, store);
  return store;
}

// Needs a store with a root, as the group's directory is used unchecked. A group without a level
// marker keeps 256 buckets, one for each value of the second address byte, and its
// `recorded_level` is not set, which `open` takes as no marker when it reads 0.
StoreResult<std::pair<std::unique_ptr<LocalImmutableStore::Group>, bool>> LocalImmutableStore::read_listed_group(
    uint8_t number, uint32_t format) const {
  auto group = new_group(number, 256, format);
  VESK_TRY(found, open_group_directory(*group->directory, true, index_directory()));
  if (found.level) {
    group->bucket_count = *found.level;
    group->recorded_level = *found.level;
  }
  return std::pair{std::move(group), found.present};
}

// The reading the opening does, with the format and absent level the opening decided.
StoreResult<std::unique_ptr<LocalImmutableStore::Group>> LocalImmutableStore::open_group(uint8_t number) const {
  VESK_TRY(read, read_listed_group(number, format_));
  auto& [group, present] = read;
  if (!present) group->bucket_count = absent_level_;
  return std::move(group);
}

StoreTypeId LocalImmutableStore::type_id() const {
  return {0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x2d, 0x69, 0x6d, 0x6d, 0x75, 0x74, 0x61, 0x62, 0x6c, 0x65, 0x01};
}

// When there is no such group to be had, the answer is the level it would be built with; the
// caller cannot tell the two cases apart.
uint64_t LocalImmutableStore::group_level(uint8_t group) {
  auto found = groups_.existing(group);
  return found && *found != nullptr ? (*found)->bucket_count.load(std::memory_order_acquire) : absent_level_;
}

// Needs a root. The cast keeps only the low byte, so bucket numbers must stay below 256.
std::filesystem::path LocalImmutableStore::bucket_path(const Group& group, uint32_t bucket) const {
  return bucket_file_path(*options_.root, group.number, static_cast<uint8_t>(bucket));
}

LocalImmutableStore::Slot& LocalImmutableStore::slot(Group& group, uint32_t bucket) {
  return lazy_slot(group.slots[bucket]);
}

FileAt LocalImmutableStore::bucket_file(const Group& group, uint32_t bucket) const {
  return bucket_file_at(index_directory(), *group.directory, bucket);
}

// The caller holds the slot's lock exclusively, because this fills the vectors that shared holders
// search. A failed read returns before the bucket is touched and leaves `loaded` false, so the
// next caller tries again.
StoreResult<void> LocalImmutableStore::ensure_loaded(Group& group, uint32_t bucket, Slot& s) {
  if (!options_.root || s.bucket.loaded) return {};
  std::lock_guard file(s.file_lock);
  if (s.bucket.loaded) return {};
  VESK_TRY(content, read_bucket_file(bucket_file(group, bucket)));
  s.bucket.records = std::move(content.records);
  // The records must be in place first: the key column is built from them.
  set_sorted_index(s.bucket, std::move(content.sorted_index));
  s.bucket.loaded = true;
  auto& tracker = options_.tracker;
  // A bucket is counted once, when it is loaded, and only if the tracker has a capacity set.
  if (tracker && !s.bucket.records.empty() && tracker->max_capacity.load() != 0) {
    tracker->add_index_records(s.bucket.records.size());
  }
  return {};
}

namespace {

// The records of the bucket files a blocking thread searched without keeping them. Its vectors keep
// their room from one file to the next; a bucket far larger than usual does not stay.
ImmutableBucket& bucket_file_buffer() {
  // One buffer for each thread, so a search in it needs no lock against other threads.
  thread_local ImmutableBucket buffer;
  return buffer;
}

// Room for a bucket about to fan out (a group grows past about a thousand records a bucket), so that
// the buffer is not moved to fresh memory each time one file holds a few records more than the last.
constexpr size_t kBufferRecords = 1024;
// At 96 bytes a record, 16384 records are 1.5 MiB for each thread. The limit is tested when the
// next file is read, so a larger buffer stays until then.
constexpr size_t kKeptBufferRecords = 16384;

// The pointer returned leads to this thread's buffer: it is good only on this thread and only
// until the next call here, which overwrites the records.
StoreResult<ImmutableBucket*> read_into_buffer(const FileAt& file) {
  ImmutableBucket& buffer = bucket_file_buffer();
  if (buffer.records.capacity() > kKeptBufferRecords) buffer = ImmutableBucket{};
  buffer.records.reserve(kBufferRecords);
  buffer.sorted_index.reserve(kBufferRecords);
  BucketFileContent content{std::move(buffer.records), std::move(buffer.sorted_index), 0};
  auto read = read_bucket_file_into(file, content);
  // Moved back before the result is looked at, so that a failed read does not cost the buffer its
  // room.
  buffer.records = std::move(content.records);
  buffer.sorted_index = std::move(content.sorted_index);
  // Searched through its records: no key column is built for one search.
  buffer.sorted_keys.clear();
  if (!read) return std::unexpected(std::move(read.error()));
  return &buffer;
}

}  // namespace

// Picks the bucket by a count read without a lock, then locks it and compares the count again. If
// a fan-out came in between, the address may belong to another bucket, so the lock is dropped and
// the choice made anew. The bucket returned stays the right one as long as whoever changes the
// count holds this slot's lock exclusively.
template <class Lock>
std::tuple<uint32_t, LocalImmutableStore::Slot*, Lock> LocalImmutableStore::hold_current_bucket(Group& group,
                                                                                               const Address& address) {
  for (;;) {
    const uint64_t level = group.bucket_count.load(std::memory_order_acquire);
    const uint32_t bucket = bucket_for(address.bytes[1], level);
    Slot& s = slot(group, bucket);
    Lock lock(s.lock);
    if (group.bucket_count.load(std::memory_order_acquire) == level) return {bucket, &s, std::move(lock)};
  }
}

// Returns with the slot's lock held shared and the records ready to search, either in the slot or,
// with `read_through`, in the thread's buffer.
StoreResult<LocalImmutableStore::SharedBucket> LocalImmutableStore::lock_shared(const AddressWithId& address,
                                                                               bool read_through) {
  VESK_TRY(opened, groups_.get(address.address.bytes[0]));
  Group& group = *opened;
  for (;;) {
    auto [bucket, held, lock] = hold_current_bucket<std::shared_lock<std::shared_mutex>>(group, address.address);
    Slot& s = *held;
    // `fetch_add` gives the count before its own step, so exactly the first
    // `kFileSearchesBeforeKeeping` searches go to the file, also when several threads arrive
    // together; later ones load the bucket for good. With access times tracked the file is not
    // searched this way, as the new time would have no record in memory to go to.
    if (options_.root && !s.bucket.loaded) {
      // A bucket not in memory holds nothing its file lacks: every change loads it first.
      if (read_through && !options_.settings.track_access_time &&
          s.file_searches.fetch_add(1, std::memory_order_acq_rel) < kFileSearchesBeforeKeeping) {
        // The file lock is needed only while the file is read and ends with this block; the shared
        // slot lock goes on to the caller.
        std::lock_guard file(s.file_lock);
        VESK_TRY(records, read_into_buffer(bucket_file(group, bucket)));
        return SharedBucket{&group, bucket, &s, std::move(lock), records};
      }
      // A shared lock cannot be turned into an exclusive one, and waiting for the second while
      // holding the first would block this thread on itself. In the gap the group may fan out, so
      // after loading the loop starts over and picks the bucket afresh.
      lock.unlock();
      std::unique_lock exclusive(s.lock);
      if (auto loaded = ensure_loaded(group, bucket, s); !loaded) return std::unexpected(std::move(loaded.error()));
      continue;
    }
    return SharedBucket{&group, bucket, &s, std::move(lock)};
  }
}

// Loads the bucket in every case and has no file-only way, because a change must be made to the
// records in memory.
StoreResult<LocalImmutableStore::ExclusiveBucket> LocalImmutableStore::lock_exclusive(const AddressWithId& address) {
  VESK_TRY(opened, groups_.get(address.address.bytes[0]));
  Group& group = *opened;
  auto [bucket, held, lock] = hold_current_bucket<std::unique_lock<std::shared_mutex>>(group, address.address);
  if (auto loaded = ensure_loaded(group, bucket, *held); !loaded) return std::unexpected(std::move(loaded.error()));
  return ExclusiveBucket{&group, bucket, held, std::move(lock)};
}

StoreResult<LocalImmutableStore::Lookup> LocalImmutableStore::lookup_entry(const PartitionId& partition,
                                                                         const AddressWithId& address,
                                                                         QueryMatch mode,
                                                                         const HeldLookupStep& while_held,
                                                                         bool read_through) {
  // Not left to `bucket_lookup`, which takes a mode it does not know as a search for the whole
  // key.
  if (mode == QueryMatch::MatchNone) return std::unexpected(store_error("Invalid query"));
  VESK_TRY(held, lock_shared(address, read_through));
  // `held` lives until the return, so the search and the `while_held` step both run under the
  // bucket's lock.
  return lookup_held(held, partition, address, mode, while_held);
}

LocalImmutableStore::Lookup LocalImmutableStore::lookup_held(SharedBucket& held, const PartitionId& partition,
                                                             const AddressWithId& address, QueryMatch mode,
                                                             const HeldLookupStep& while_held) {
  ImmutableBucket& bucket = held.from_file != nullptr ? *held.from_file : held.slot->bucket;
  BucketLookup found = bucket_lookup(bucket, partition, address, static_cast<uint32_t>(mode));
  Lookup result{.group = held.group->number, .data = {}, .match = found.match};
  if (found.match == QueryMatch::MatchNone) return result;
  // Positions count in key order while records lie in the order they were added: with a sorted
  // index of 2, 0, 1, position 0 is `records[2]`.
  ImmutableStoreEntry& record = bucket.records[bucket.sorted_index[found.position]];
  // A deleted record keeps the match it was found with but shows the tombstone's data. Its access
  // time is not touched and `while_held` is not called.
  if (is_tombstone(record.data)) {
    result.data = tombstone_view();
    return result;
  }
  // Only the shared lock is held, so other readers may stamp the same record at the same moment;
  // hence the atomic reference. The dirty mark tells that the bucket in memory now differs from
  // its file. A buffer read from the file is never written back, so it is not stamped.
  if (options_.settings.track_access_time && held.from_file == nullptr) {
    std::atomic_ref<uint64_t>(record.data.last_access).store(now_seconds(), std::memory_order_release);
    held.group->dirty[held.bucket].store(1);
  }
  // A copy, because the caller uses the result after the lock is gone.
  result.data = snapshot(record.data);
  if (while_held) while_held(result);
  return result;
}

StoreResult<LocalImmutableStore::HeldRead> LocalImmutableStore::lookup_and_read(const PartitionId& partition,
                                                                               const AddressWithId& address,
                                                                               QueryMatch mode,
                                                                               bool read_through) {
  // Empty means no read was tried; otherwise it holds the payload or the error of reading it.
  std::optional<StoreResult<std::vector<uint8_t>>> payload;
  // Reads the payload while the bucket is still locked, so that nobody with the exclusive lock can
  // change the record's location between lookup and read. If the header check fails nothing is
  // read and its error is dropped here; `get_now` repeats the check and reports it.
  auto read_under_lock = [&](const Lookup& held) {
    if (held.match != mode || held.data.pack_file == 0) return;
    Fragment header{held.data.flags, held.data.size_payload, held.data.size_content};
    if (check_fragment_payload(header, header.size_payload)) payload = load_payload(held.group, held.data);
  };
  VESK_TRY(found, lookup_entry(partition, address, mode, read_under_lock, read_through));
  return HeldRead{found, std::move(payload)};
}

StoreResult<std::vector<uint8_t>> LocalImmutableStore::load_payload(uint8_t group, const ImmutableData& data) {
  if (data.pack_file == 0) return std::unexpected(store_error("Load failed, no data stored locally"));
  VESK_TRY(opened, groups_.get(group));
  return forward(opened->pack_store.read(data.pack_file, data.pack_offset, data.size_payload),
                    "Read from packstore failed");
}

// Finding nothing is an answer, `MatchNone`, and not an error; errors come from an invalid mode or
// from opening or reading the index.
StoreResult<QueryMatch> LocalImmutableStore::query_match_now(const PartitionId& partition,
                                                             const AddressWithId& address, QueryMatch mode) {
  auto found = lookup_entry(partition, address, mode);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to query immutable store {}.", hex_of(address))));
  }
  return found->match;
}

StoreResult<QueryAnswer> LocalImmutableStore::query_now(const PartitionId& partition, const AddressWithId& address,
                                                        QueryMatch mode) {
  auto found = lookup_entry(partition, address, mode);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to query immutable store {}.", hex_of(address))));
  }
  return answer_of(*found);
}

// Both bits are added to a copy and are not taken from the record: the first follows from a pack
// file being set, the second from a setting of the whole store, so it also appears in an answer
// that found nothing.
QueryAnswer LocalImmutableStore::answer_of(const Lookup& found) const {
  const ImmutableData& data = found.data;
  uint32_t flags = data.flags;
  if (data.pack_file != 0) flags |= kEntryPayloadLocal;
  if (options_.settings.report_state_bit) flags |= kEntryRemoteHeld;
  return QueryAnswer{Fragment{flags, data.size_payload, data.size_content}, found.match};
}

// Gives up where `hold_current_bucket` and `lock_shared` would wait, retry or read a file: on a
// busy lock, a bucket count that changed, or a bucket not yet loaded.
std::optional<LocalImmutableStore::SharedBucket> LocalImmutableStore::try_lock_loaded(const AddressWithId& address) {
  // A group on disk that has not been opened yet is not at hand: its opening reads its directory.
  Group* opened = groups_.at_hand(address.address.bytes[0]);
  if (opened == nullptr) return std::nullopt;
  Group& group = *opened;
  const uint64_t level = group.bucket_count.load(std::memory_order_acquire);
  const uint32_t bucket = bucket_for(address.address.bytes[1], level);
  Slot& s = slot(group, bucket);
  std::shared_lock lock(s.lock, std::try_to_lock);
  if (!lock.owns_lock() || group.bucket_count.load(std::memory_order_acquire) != level) return std::nullopt;
  if (options_.root && !s.bucket.loaded) return std::nullopt;
  return SharedBucket{&group, bucket, &s, std::move(lock)};
}

// An empty result means the question must be put to `query_now`, not that the record is missing.
// An invalid mode is passed on in the same way, so that the error is made there.
std::optional<StoreResult<QueryAnswer>> LocalImmutableStore::query_at_hand(const PartitionId& partition,
                                                                           const AddressWithId& address,
                                                                           QueryMatch mode) {
  if (mode == QueryMatch::MatchNone) return std::nullopt;
  std::optional<SharedBucket> held = try_lock_loaded(address);
  if (!held) return std::nullopt;
  return answer_of(lookup_held(*held, partition, address, mode));
}

StoreResult<StoredFragment> LocalImmutableStore::get_now(const PartitionId& partition, const AddressWithId& address,
                                                         QueryMatch mode) {
  // A get reads one object: its bucket is searched in its file the first few times (`lock_shared`).
  auto read = lookup_and_read(partition, address, mode, true);
  if (!read) {
    return std::unexpected(with_context(std::move(read.error()),
                                        fmt::format("Failed to query immutable store for get {}.", hex_of(address))));
  }
  auto found = &read->found;
  // The match must be exactly the one asked for; a record met with any other match counts as not
  // found.
  if (found->match != mode) return std::unexpected(address_not_found(address));
  const ImmutableData& data = found->data;
  uint32_t flags = data.flags | (options_.settings.report_state_bit ? kEntryRemoteHeld : 0);
  Fragment header{flags, data.size_payload, data.size_content};
  if (data.pack_file == 0) return std::unexpected(payload_not_found(address.address));
  // Checked first with the recorded size, before a payload is accepted or read by it, and again
  // below with the number of bytes that really came back.
  if (auto checked = check_fragment_payload(header, header.size_payload); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // If the read under the lock left this empty, the payload is read now by the copied location,
  // with the bucket's lock already released.
  auto payload = read->payload ? std::move(*read->payload) : load_payload(found->group, data);
  if (!payload) {
    return std::unexpected(with_context(std::move(payload.error()), "Failed to load payload from local storage."));
  }
  if (auto checked = check_fragment_payload(header, payload->size()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return StoredFragment{header, std::move(*payload)};
}

// The asynchronous forms run the blocking ones on the blocking pool; each holds its own reference to
// the store.

asio::awaitable<StoreResult<QueryMatch>> LocalImmutableStore::query_match(PartitionId partition, AddressWithId address,
                                                                          QueryMatch mode) {
  auto self = shared_from_this();
  // The references lead to parameters held by value in the coroutine's frame, which stays until
  // the awaited job is done. Single reads pass through the lanes of `reads_`; the batches below do
  // not.
  co_return co_await base::run_blocking_in(reads_, [&] { return query_match_now(partition, address, mode); });
}

asio::awaitable<StoreResult<std::vector<QueryMatch>>> LocalImmutableStore::query_batch(
    PartitionId partition, std::vector<AddressWithId> addresses, QueryMatch mode) {
  auto self = shared_from_this();
  // The whole batch is one job on the pool. Answers keep the order of the addresses, and the first
  // failure ends the batch and discards the answers before it.
  co_return co_await base::run_blocking([&]() -> StoreResult<std::vector<QueryMatch>> {
    std::vector<QueryMatch> answers;
    answers.reserve(addresses.size());
    for (const AddressWithId& address : addresses) {
      VESK_TRY(match, query_match_now(partition, address, mode));
      answers.push_back(match);
    }
    return answers;
  });
}

asio::awaitable<StoreResult<QueryAnswer>> LocalImmutableStore::query(PartitionId partition, AddressWithId address,
                                                                     QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking_in(reads_, [&] { return query_now(partition, address, mode); });
}

asio::awaitable<StoreResult<StoredFragment>> LocalImmutableStore::get(PartitionId partition, AddressWithId address,
                                                                      QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking_in(reads_, [&] { return get_now(partition, address, mode); });
}

asio::awaitable<std::vector<StoreResult<StoredFragment>>> LocalImmutableStore::get_batch(
    PartitionId partition, std::vector<AddressWithId> addresses, QueryMatch mode) {
  auto self = shared_from_this();
  // Unlike `query_batch`, each address gets its own result, so one failure does not stop the rest.
  // An address given twice is read twice, and the payloads stay in memory together until the last
  // is read.
  auto gets = [&] {
    std::vector<StoreResult<StoredFragment>> answers;
    answers.reserve(addresses.size());
    for (const AddressWithId& address : addresses) answers.push_back(get_now(partition, address, mode));
    return answers;
  };
  co_return co_await base::run_blocking(std::move(gets));
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::put(PartitionId partition, AddressWithId address,
                                                            Fragment header,
                                                            std::optional<std::span<const uint8_t>> payload,
                                                            bool force) {
  auto self = shared_from_this();
  // The payload is only a view: the caller must keep its bytes alive until this has finished.
  co_return co_await base::run_blocking([&] { return put_now(partition, address, header, payload, force); });
}

asio::awaitable<StoreResult<uint64_t>> LocalImmutableStore::total_size() {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return total_size_now(); });
}

}  // namespace vesk::storage
