/*
 * Shrinks a store's pack files towards a target size, some of its 256 groups per call. `step`
 * times `run_step`, which decides whether to run, spawns one `group_task` per group and records
 * where the next call goes on. Each task drives one GroupRun: it first drops the locations of the
 * least recently used payloads, then walks the pack files from number 1, copying live payloads out
 * and emptying the old file. The order matters: copies are synced, records repointed, the index
 * flushed durably, and only then is the file truncated.
 */
#include "storage/local/compaction.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

using namespace store_internal;

namespace {

// Records that share a payload get the same key: file 2 with offset 16 gives 0x200000010. The
// offset must fit the low 32 bits, or it would run into the file number.
uint64_t location_key(const ImmutableData& data) {
  return (static_cast<uint64_t>(data.pack_file) << 32) | data.pack_offset;
}

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// One distinct payload location of a bucket's candidates: the size of the record that introduced it
// and the access time of the last record met with it.
struct LocationUse {
  uint64_t key = 0;
  uint32_t size = 0;
  uint64_t last_access = 0;
};

// A payload copied out of the sealed file: its content address and the record data with the copy's
// location.
struct MovedPayload {
  Address address;
  ImmutableData data;
};

// A binary search, so `moved` must ascend by address bytes. It does as long as copy_payloads gets
// its records in the bucket's sorted order and appends in that order. Null means the content was
// not copied.
const MovedPayload* find_moved(const std::vector<MovedPayload>& moved, const Address& address) {
  auto it = std::lower_bound(moved.begin(), moved.end(), address, [](const MovedPayload& m, const Address& a) {
    return std::memcmp(m.address.bytes.data(), a.bytes.data(), 32) < 0;
  });
  return it != moved.end() && it->address == address ? &*it : nullptr;
}

}  // namespace

// The product is taken in 128 bits because max_size times percent can pass 2^64. The division
// rounds down: 1,001 bytes at 50 percent gives 500.
uint64_t compaction_store_target(uint64_t max_size, uint64_t percent) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(max_size) * percent / 100);
}

// The work of one group task. Its blocking parts run on the blocking pool, one at a time.
class StoreCompaction::GroupRun {
 public:
  GroupRun(LocalImmutableStore& store, LocalImmutableStore::Group& group, uint64_t group_target, bool durable,
           const std::shared_ptr<MaintenanceProgress>& progress)
      : store_(store), group_(group), number_(group.number), target_(group_target), durable_(durable),
        state_bit_only_(store.options_.settings.evict_state_bit_only), progress_(progress) {}
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;
  ~GroupRun() {
    // Lifts the hold on every way out of the task, but only if this run set it.
    if (holds_fan_out_) group_.compacting.store(false);
  }

  // Keeps the group from fanning out until this run ends; waits for a flush of the group under way.
  void hold_fan_out() {
    std::lock_guard flushing(group_.flush_lock);
    group_.compacting.store(true);
    holds_fan_out_ = true;
  }

  void size_eviction();
  // Rewrites pack file `file`; false when the group's rewrite ends with it.
  bool rewrite_file(uint32_t file);
  void report();

 private:
  using Group = LocalImmutableStore::Group;
  using Slot = LocalImmutableStore::Slot;

  // What one pass over a sealed file found.
  struct FilePass {
    uint32_t file = 0;
    uint64_t size = 0;
    uint64_t moved = 0;
    bool complete = true;  // every payload the file holds was copied and its records repointed
  };

  // File 0 means the record has no local payload, so there is nothing to evict. With
  // state_bit_only_ set, a payload without the remote-held mark is never evicted.
  bool is_candidate(const ImmutableData& data) const {
    return data.pack_file != 0 && (!state_bit_only_ || (data.flags & kEntryRemoteHeld) != 0);
  }
  std::vector<LocationUse> candidate_locations(ImmutableBucket& bucket) const;
  void evict_bucket(uint32_t bucket, uint64_t bucket_target, std::optional<uint64_t> counted_total,
                    uint64_t& evicted, uint64_t& evicted_bytes);
  bool loaded(uint32_t bucket, Slot& slot);
  void rewrite_bucket(FilePass& pass, uint32_t bucket);
  std::vector<MovedPayload> copy_payloads(FilePass& pass, const std::vector<ImmutableStoreEntry>& in_file);
  bool make_durable(const FilePass& pass);

  LocalImmutableStore& store_;
  Group& group_;
  uint8_t number_;
  uint64_t target_;
  bool durable_;
  bool state_bit_only_;
  std::shared_ptr<MaintenanceProgress> progress_;
  bool holds_fan_out_ = false;
  std::bitset<256> pending_;  // buckets changed by this run whose files are not known to be durable
  uint64_t reclaimed_ = 0;
};

// Makes one entry per location, so a payload shared by three records counts once. The caller must
// hold the slot's lock, at least shared.
std::vector<LocationUse> StoreCompaction::GroupRun::candidate_locations(ImmutableBucket& bucket) const {
  std::vector<LocationUse> uses;
  std::unordered_map<uint64_t, size_t> position;
  for (ImmutableStoreEntry& record : bucket.records) {
    if (!is_candidate(record.data)) continue;
    ImmutableData data = snapshot(record.data);
    // Offers the index a new entry would get; for a known location the map stays as it is and `it`
    // leads to the first entry.
    auto [it, fresh] = position.try_emplace(location_key(data), uses.size());
    if (fresh) {
      uses.push_back({location_key(data), data.size_payload, data.last_access});
    } else {
      uses[it->second].last_access = data.last_access;
    }
  }
  return uses;
}

// Works in two passes: the first measures the distinct candidate payloads of each bucket, the
// second brings the buckets down to an equal share. No pack file shrinks here: records only lose
// their locations, and rewrite_file later leaves the orphaned bytes behind.
void StoreCompaction::GroupRun::size_eviction() {
  const uint64_t count = group_.bucket_count.load();
  std::vector<uint64_t> totals(count, 0);
  uint64_t bytes = 0;
  uint64_t locations = 0;
  for (uint32_t b = 0; b < count; ++b) {
    Slot* s = group_.slots[b].load();
    if (!s) continue;
    std::shared_lock lock(s->lock);
    std::vector<LocationUse> uses = candidate_locations(s->bucket);
    for (const LocationUse& use : uses) totals[b] += use.size;
    locations += uses.size();
    bytes += totals[b];
  }
  uint64_t evicted = 0;
  uint64_t evicted_bytes = 0;
  if (bytes < target_) {
    VESK_LOG_DEBUG(kImmutableTarget, "Size eviction for group {} skipped, currently {} bytes, target {}", number_,
                   bytes, target_);
  } else {
    // 1,000 bytes over 4 buckets is 250 each. The max keeps a count of 0 from dividing by zero.
    const uint64_t bucket_target = target_ / std::max<uint64_t>(count, 1);
    VESK_LOG_DEBUG(kImmutableTarget,
                   "Size eviction for group {} targeting {} bytes, currently {} bytes, target {} per bucket", number_,
                   target_, bytes, bucket_target);
    const uint64_t now_count = group_.bucket_count.load();
    for (uint32_t b = 0; b < now_count; ++b) {
      // A bucket the first count did not cover is counted afresh.
      std::optional<uint64_t> counted;
      if (b < totals.size()) counted = totals[b];
      evict_bucket(b, bucket_target, counted, evicted, evicted_bytes);
    }
    fault_at("compact", "evicted");
    // Writes the index at once so that it stops naming the dropped locations. Only a successful
    // durable flush clears the pending marks; otherwise make_durable writes these buckets again
    // before a file is truncated.
    if (store_.options_.root && evicted != 0) {
      auto written = store_.flush_group(number_, durable_);
      if (written && durable_) pending_.reset();
    }
    if (evicted == 0) {
      VESK_LOG_DEBUG(kImmutableTarget, "Size eviction for group {} did not evict anything", number_);
    } else {
      VESK_LOG_DEBUG(kImmutableTarget,
                     "Size evicted for group {} with {} of {} payloads, {} of {} bytes orphaned in pack store",
                     number_, evicted, locations, evicted_bytes, bytes);
    }
  }
  VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor evicted {} fragments, {} bytes for group {}", evicted,
                 evicted_bytes, number_);
  const Attributes group = group_attributes(number_);
  store_.metrics_->compaction_group_evicted_count->add(evicted, group);
  store_.metrics_->compaction_group_evicted_size->record(evicted_bytes, group);
}

// Finds an access-time cutoff under a shared lock, then drops the candidates at or before it under
// a unique lock. Records are judged again in the second part, so one used after the cutoff in the
// meantime keeps its payload.
void StoreCompaction::GroupRun::evict_bucket(uint32_t bucket, uint64_t bucket_target,
                                             std::optional<uint64_t> counted_total, uint64_t& evicted,
                                             uint64_t& evicted_bytes) {
  Slot* s = group_.slots[bucket].load();
  if (!s) return;
  // Stays at the maximum when the loop below finds no stopping point, as with a share of 0; then
  // every candidate goes.
  uint64_t cutoff = std::numeric_limits<uint64_t>::max();
  {
    std::shared_lock lock(s->lock);
    std::vector<LocationUse> uses = candidate_locations(s->bucket);
    if (uses.empty()) return;
    uint64_t total = 0;
    for (const LocationUse& use : uses) total += use.size;
    // The total from the first pass takes precedence; the sum made here serves a bucket which that
    // pass did not cover.
    total = counted_total.value_or(total);
    std::stable_sort(uses.begin(), uses.end(),
                     [](const LocationUse& a, const LocationUse& b) { return a.last_access < b.last_access; });
    uint64_t sum = 0;
    // Adds up the oldest payloads until what is left falls below the share. With sizes 30, 30 and
    // 40, oldest first, and a share of 60, 70 bytes are left after the first and 40 after the
    // second, so the second's access time becomes the cutoff.
    for (const LocationUse& use : uses) {
      sum += use.size;
      if (saturating_sub(total, sum) < bucket_target) {
        cutoff = use.last_access;
        break;
      }
    }
  }
  std::unique_lock lock(s->lock);
  std::unordered_set<uint64_t> dropped;
  for (uint32_t index : s->bucket.sorted_index) {
    ImmutableData& data = s->bucket.records[index].data;
    if (!is_candidate(data) || snapshot(data).last_access > cutoff) continue;
    // Each record at a shared location loses it, but the payload and its size are counted once.
    if (dropped.insert(location_key(data)).second) {
      ++evicted;
      evicted_bytes += data.size_payload;
    }
    // The record stays under its address; only its location goes, 0 in pack_file meaning no local
    // payload.
    data.pack_file = 0;
    data.pack_offset = 0;
  }
  group_.dirty[bucket].store(1);
  if (!dropped.empty()) pending_.set(bucket);
}

// Seals one file, has each bucket move its live payloads out, and empties the file once the index
// no longer names it. The result is false, which ends the group's loop, when the group is below
// target, when no further file can be sealed or when the file's payloads could not all be moved
// durably.
bool StoreCompaction::GroupRun::rewrite_file(uint32_t file) {
  auto total = group_.pack_store.total_size();
  if (total && *total < target_) {
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor complete group {}, current size {} below target size {}",
                   number_, *total, target_);
    return false;
  }
  // Sealed first, because copy_payloads appends to the same pack store and a copy must not land in
  // the file about to be emptied.
  auto sealed = group_.pack_store.seal(file);
  if (!sealed) {
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor complete group {}, no more packfiles", number_);
    return false;
  }
  VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor running on group {} packfile {} size {}", number_, file,
                 *sealed);
  FilePass pass{.file = file, .size = *sealed};
  const uint64_t count = group_.bucket_count.load();
  for (uint32_t b = 0; b < count; ++b) rewrite_bucket(pass, b);
  // The index is flushed only for a complete pass, and the file is truncated only after that
  // flush: an index on disk that still named this file would lead to missing bytes after a crash.
  const bool emptied = pass.complete && make_durable(pass);
  if (emptied) {
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor group {} truncating packfile {}", number_, file);
    fault_at("compact", "before_truncate");
    // A file that could not be emptied keeps its bytes, sealed: the next run tries again.
    const bool truncated = group_.pack_store.truncate(file).has_value();
    fault_at("compact", "truncated");
    // A file of 1,000 bytes from which 300 were copied reclaims 700.
    if (truncated) reclaimed_ += saturating_sub(pass.size, pass.moved);
  } else {
    // Going on would copy the same payloads into ever new files; the next run tries again.
    VESK_LOG_WARN(kImmutableTarget,
                  "Packstore compactor keeps packfile {} of group {}: not every payload in it is safely copied",
                  file, number_);
  }
  VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor finished group {} packfile {}, {} -> {} bytes", number_, file,
                 pass.size, pass.moved);
  store_.metrics_->compaction_group_final_total_size->record(pass.moved, group_attributes(number_));
  return emptied;
}

// A failure is logged and given back as false, so that rewrite_bucket can mark the pass
// incomplete. The lock is exclusive because loading may change the bucket.
bool StoreCompaction::GroupRun::loaded(uint32_t bucket, Slot& s) {
  std::unique_lock lock(s.lock);
  auto ready = store_.ensure_loaded(group_, bucket, s);
  if (!ready) {
    VESK_LOG_WARN(kImmutableTarget, "Packstore compactor cannot load bucket {} of group {}: {}", bucket, number_,
                  describe(ready.error()));
  }
  return ready.has_value();
}

// Works in three parts: it lists the live records in the sealed file under a shared lock, copies
// their payloads with no bucket lock held, so file work blocks no other user of the bucket, and
// repoints the records under a unique lock.
void StoreCompaction::GroupRun::rewrite_bucket(FilePass& pass, uint32_t bucket) {
  Slot& s = store_.slot(group_, bucket);
  if (!loaded(bucket, s)) {
    pass.complete = false;  // its file may name payloads of the sealed file
    return;
  }
  std::vector<ImmutableStoreEntry> in_file;
  {
    std::shared_lock lock(s.lock);
    for (uint32_t index : s.bucket.sorted_index) {
      ImmutableStoreEntry& record = s.bucket.records[index];
      if (record.data.pack_file == pass.file && !is_tombstone(record.data)) {
        in_file.push_back({record.address, record.partition, snapshot(record.data)});
      }
    }
  }
  if (in_file.empty()) return;
  std::vector<MovedPayload> moved = copy_payloads(pass, in_file);
  auto beyond_end = [&](const ImmutableData& data) {
    return static_cast<uint64_t>(data.pack_offset) + data.size_payload > pass.size;
  };
  {
    std::unique_lock lock(s.lock);
    // Goes over all records instead of the earlier list, as the bucket may have changed while it
    // was unlocked. A live record that still names the file and has no copy makes the pass
    // incomplete, which keeps the file.
    for (ImmutableStoreEntry& record : s.bucket.records) {
      // An obliterated record stays obliterated: it never takes the location of a live one, and it
      // keeps no location in the file about to be emptied.
      if (is_tombstone(record.data)) {
        if (record.data.pack_file == pass.file) record.data.pack_file = record.data.pack_offset = 0;
        continue;
      }
      // Matched by content address alone, so every live record of that content in this bucket
      // takes the new location, whatever its partition.
      if (const MovedPayload* copy = find_moved(moved, record.address.address)) {
        copy_location(record.data, copy->data);
      } else if (record.data.pack_file == pass.file) {
        if (beyond_end(record.data)) {
          // The file never held these bytes: the record had no payload to lose.
          record.data.pack_file = 0;
          record.data.pack_offset = 0;
        } else {
          pass.complete = false;
        }
      }
    }
    // The dirty mark asks for the bucket to be written; the pending mark below remembers the
    // change until a durable flush has succeeded.
    group_.dirty[bucket].store(1);
  }
  pending_.set(bucket);
  fault_at("compact", "repointed");
}

// Returns the copies in the order of `in_file`, which find_moved depends on. A failed read or
// append only skips the record: it still names the sealed file, so rewrite_bucket marks the pass
// incomplete.
std::vector<MovedPayload> StoreCompaction::GroupRun::copy_payloads(FilePass& pass,
                                                                  const std::vector<ImmutableStoreEntry>& in_file) {
  std::vector<MovedPayload> moved;
  std::set<uint32_t> destinations;
  for (const ImmutableStoreEntry& record : in_file) {
    const ImmutableData& data = record.data;
    // Records of one content lie side by side in address order, so a look at the last copy is
    // enough to copy it once. When an attempt failed, the next record of that content is tried.
    if (!moved.empty() && moved.back().address == record.address.address) continue;
    // Offset 900 with 200 bytes ends at 1,100, past a file of 1,000, so there is nothing to copy.
    // The sum is taken in 64 bits so that it cannot wrap.
    if (static_cast<uint64_t>(data.pack_offset) + data.size_payload > pass.size) continue;
    auto payload = fault_at("compact", "read")
                       ? StoreResult<std::vector<uint8_t>>(std::unexpected(io_store_error("reading payload", EIO)))
                       : group_.pack_store.read(pass.file, data.pack_offset, data.size_payload);
    if (!payload) {
      VESK_LOG_WARN(kImmutableTarget, "Failed to load data for compaction: packfile {} offset {} payload size {}: {}",
                    pass.file, data.pack_offset, data.size_payload, describe(payload.error()));
      continue;
    }
    auto location = group_.pack_store.append(*payload);
    if (!location) {
      VESK_LOG_WARN(kImmutableTarget, "Failed to store data for compaction: {}", describe(location.error()));
      continue;
    }
    ImmutableData copied = data;
    copied.pack_file = location->file;
    copied.pack_offset = location->offset;
    moved.push_back({record.address.address, copied});
    // Appends may land in more than one file; the set has each of them synced once.
    destinations.insert(location->file);
    pass.moved += data.size_payload;
  }
  fault_at("compact", "copied");
  // The copies must be on stable storage before any record names them.
  for (uint32_t destination : destinations) {
    auto synced = group_.pack_store.sync_file_data(destination);
    if (!synced) {
      VESK_LOG_WARN(kImmutableTarget, "Packstore compactor cannot sync packfile {} of group {}: {}", destination,
                    number_, describe(synced.error()));
      pass.complete = false;
      // With no copies returned, no record is repointed: all go on naming the sealed file, which
      // the incomplete pass keeps.
      moved.clear();
      break;
    }
  }
  return moved;
}

// Writes every bucket still pending from this run, those changed by the eviction or by earlier
// files included. Without a root the answer is false, so the file is not emptied and the group's
// loop ends.
bool StoreCompaction::GroupRun::make_durable(const FilePass& pass) {
  if (!store_.options_.root) return false;
  for (uint32_t b = 0; b < 256; ++b) {
    // An earlier flush that was not durable may have cleared the dirty mark, so it is set again.
    if (pending_.test(b)) group_.dirty[b].store(1);
  }
  auto flushed = store_.flush_group(number_, true);
  if (!flushed) {
    VESK_LOG_WARN(kImmutableTarget, "Packstore compactor cannot write the index of group {} for packfile {}: {}",
                  number_, pass.file, describe(flushed.error()));
    return false;
  }
  pending_.reset();
  return true;
}

// Hands over the bytes this group reclaimed, to the progress listener if there is one and to the
// store's sum, which run_step clears at a fresh start and reports at the end.
void StoreCompaction::GroupRun::report() {
  if (reclaimed_ == 0) return;
  if (progress_) progress_->compaction_progress(reclaimed_);
  store_.compaction_reclaimed_.fetch_add(reclaimed_);
}

// Gives false only when the group cannot be opened; a rewrite that stops early still counts as
// done. Each blocking part is awaited before the next starts, so GroupRun's own fields need no
// lock.
Task<bool> StoreCompaction::group_task(std::shared_ptr<LocalImmutableStore> store, uint8_t group,
                                       uint64_t group_target, bool durable,
                                       std::shared_ptr<MaintenanceProgress> progress) {
  // A group on disk is opened on the blocking pool: its opening reads its directory.
  std::function<StoreResult<LocalImmutableStore::Group*>()> opening = [&store, group] {
    return store->groups_.get(group);
  };
  StoreResult<LocalImmutableStore::Group*> opened = co_await base::run_blocking(std::move(opening));
  if (!opened) {
    VESK_LOG_WARN(kImmutableTarget, "Packstore compactor cannot open group {}: {}", group, describe(opened.error()));
    co_return false;
  }
  GroupRun run(*store, **opened, group_target, durable, progress);
  auto evict = [&run] {
    run.hold_fan_out();
    run.size_eviction();
  };
  co_await base::run_blocking(std::move(evict));
  // Numbers start at 1 because 0 stands for no location. Each file is a blocking job of its own,
  // so the pool gets its thread back between files.
  for (uint32_t file = 1;; ++file) {
    auto rewrite = [&run, file] { return run.rewrite_file(file); };
    auto finished = co_await base::run_blocking(std::move(rewrite));
    if (!finished) break;
  }
  run.report();
  co_return true;
}

// The store keeps what the file holds once this returns: none once the file is removed, and, where
// it cannot be written, what it held before.
void StoreCompaction::write_resume_point(LocalImmutableStore& store, uint64_t next_group) {
  // The root must be set; run_step checks this before it calls.
  const std::filesystem::path path = *store.options_.root / kCompactionResumeFile;
  // 256 or more means the last group is done. ENOENT counts as removed, since no resume point is
  // left on disk either way.
  if (next_group >= 256) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
      std::lock_guard guard(store.compaction_resume_lock_);
      store.compaction_resume_.reset();
    }
    return;
  }
  uint8_t bytes[8];
  // Low byte first on any machine: group 8 is stored as 8 and seven zero bytes, which is how
  // read_resume_point puts it together again.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(next_group >> (8 * i));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const int written = write_all(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  std::lock_guard guard(store.compaction_resume_lock_);
  // A short write leaves a file that reads back as no resume point.
  if (written == 0) {
    store.compaction_resume_ = next_group;
  } else {
    store.compaction_resume_.reset();
  }
}

void StoreCompaction::load_resume_point(LocalImmutableStore& store) {
  std::optional<uint64_t> found = read_resume_point(store);
  std::lock_guard guard(store.compaction_resume_lock_);
  store.compaction_resume_ = found;
}

std::optional<uint64_t> StoreCompaction::read_resume_point(const LocalImmutableStore& store) {
  if (!store.options_.root) return std::nullopt;
  const std::filesystem::path path = *store.options_.root / kCompactionResumeFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than a valid file holds, so a longer file reads as 9 bytes and is refused like a
  // short one.
  uint8_t bytes[9];
  ssize_t length = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  if (length < 0) return std::nullopt;
  VESK_LOG_DEBUG(kImmutableTarget, "Reading compactor resume point");
  if (length != 8) return std::nullopt;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// The file was read at the store's opening and is written only by this store's compactor, which
// keeps the store's copy: a compactor starting on a worker makes no file call and no hop to the
// blocking pool, which the store's shutdown, ending the compactor by cancelling it, would leave
// without its end.
Task<std::optional<uint64_t>> StoreCompaction::resume_point(std::shared_ptr<LocalImmutableStore> store) {
  std::lock_guard guard(store->compaction_resume_lock_);
  co_return store->compaction_resume_;
}

// The recorded time covers the wait for the permit as well, and skipped and failed runs are
// recorded too.
Task<StoreResult<std::optional<uint64_t>>> StoreCompaction::step(std::shared_ptr<LocalImmutableStore> store,
                                                                 uint64_t max_size, std::optional<uint64_t> resume,
                                                                 bool durable,
                                                                 std::shared_ptr<MaintenanceProgress> progress) {
  const auto start = std::chrono::steady_clock::now();
  auto result = co_await run_step(store, max_size, resume, durable, progress);
  record_operation_duration(*store->metrics_, "compact", start, result.has_value());
  co_return result;
}

// Compacts the next few groups and returns the group to go on with, or nothing when the run is
// finished, not needed or stopped by shutdown. A stop by shutdown leaves the resume point as it
// was.
Task<StoreResult<std::optional<uint64_t>>> StoreCompaction::run_step(std::shared_ptr<LocalImmutableStore> store,
                                                                     uint64_t max_size,
                                                                     std::optional<uint64_t> resume, bool durable,
                                                                     std::shared_ptr<MaintenanceProgress> progress) {
  const StoreMetrics& metrics = *store->metrics_;
  const ImmutableStoreSettings& settings = store->options_.settings;
  const uint64_t target = compaction_store_target(max_size, settings.compaction_target_percent);
  metrics.compaction_target_size->record(target);
  // No resume point becomes 256, which like any larger value means a fresh run. Only a fresh run
  // checks the threshold and clears the reclaimed sum; a continued one was let through before.
  uint64_t group = resume.value_or(256);
  if (group >= 256) {
    auto sum = [&store] { return store->pack_bytes_total(); };
    // A total that cannot be found counts as 0, which skips the run for any max_size above 0.
    const uint64_t total = (co_await storage::run_blocking(std::move(sum))).value_or(0);
    metrics.compaction_total_size->record(total);
    if (total < max_size) {
      VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor skipping, current size {} is below threshold {}", total,
                     max_size);
      co_return std::nullopt;
    }
    VESK_LOG_DEBUG(kImmutableTarget,
                   "Packstore compactor running, current size {} is above threshold {} - targeting {} bytes ({}% of "
                   "max size)",
                   total, max_size, target, settings.compaction_target_percent);
    store->compaction_reclaimed_.store(0);
    if (progress) progress->compaction_started(max_size);
  }
  auto load = [&store] { return store->load_all_buckets().has_value(); };
  // The outcome is not looked at here: rewrite_bucket loads each bucket again and keeps the file
  // if that fails.
  co_await storage::run_blocking(std::move(load));
  if (store->shutting_down_.load()) co_return std::nullopt;
  // Held until this step returns, through all group tasks and the writing of the resume point.
  base::SemaphorePermit permit = co_await store->compaction_permit_.acquire();
  if (group < 256) {
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor continuing, current in progress is group {}", group);
  } else {
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor starting fresh");
    group = 0;
  }
  // Asked again, as shutdown may have begun during the wait for the permit.
  if (store->shutting_down_.load()) co_return std::nullopt;
  // An equal share for each of the 256 groups: a target of 25,600 bytes gives 100 each.
  const uint64_t group_target = target >> 8;
  VESK_LOG_DEBUG(kImmutableTarget, "Packstore compactor targeting {} bytes per group", group_target);
  metrics.compaction_group_target_size->record(group_target);

  // A setting of 0 becomes 1, so that each step moves on by at least one group.
  const uint64_t parallel = std::clamp<uint64_t>(settings.compaction_parallel_groups, 1, 256);
  base::JoinSet<bool> tasks;
  // From group 248 with 16 in parallel, groups 248 to 255 run; `group` then becomes 264, which
  // write_resume_point takes as the end.
  for (uint64_t g = group; g < std::min<uint64_t>(group + parallel, 256); ++g) {
    tasks.spawn(group_task(store, static_cast<uint8_t>(g), group_target, durable, progress));
  }
  auto outcomes = co_await tasks.join_all();
  // An outcome without a value is a task that gave no result; a false one is a group that could
  // not be opened.
  const bool failed =
      std::any_of(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return !outcome || !*outcome; });
  group += parallel;
  if (store->options_.root) {
    auto record = [&store, group] {
      // Written before a failure is reported, so a run from the resume point starts after these
      // groups, failed ones included.
      write_resume_point(*store, group);
      return true;
    };
    co_await storage::run_blocking(std::move(record));
    fault_at("compact", "resume");
  }
  if (failed) co_return std::unexpected(store_error("Task failure"));
  if (group < 256) {
    auto sum = [&store] { return store->pack_bytes_total(); };
    const uint64_t total = (co_await storage::run_blocking(std::move(sum))).value_or(0);
    VESK_LOG_DEBUG(kImmutableTarget, "Packstore compaction complete, new total size {}", total);
    metrics.compaction_final_size->record(total);
    co_return group;
  }
  if (progress) progress->compaction_finished(store->compaction_reclaimed_.load());
  co_return std::nullopt;
}

asio::awaitable<StoreResult<std::optional<uint64_t>>> LocalImmutableStore::compact(
    uint64_t max_size, std::optional<uint64_t> resume, bool durable, std::shared_ptr<MaintenanceProgress> progress) {
  // The shared pointer keeps the store alive while the coroutine is suspended, so the store must
  // itself be owned by one.
  auto self = shared_from_this();
  co_return co_await StoreCompaction::step(std::move(self), max_size, resume, durable, std::move(progress));
}

asio::awaitable<std::optional<uint64_t>> LocalImmutableStore::compaction_resume_point() {
  auto self = shared_from_this();
  co_return co_await StoreCompaction::resume_point(std::move(self));
}

}  // namespace vesk::storage
