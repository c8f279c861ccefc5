// Obliterating entries: tombstones first (a fragment list takes the fragments it lists with it), then
// the tombstones that free a payload are written durably, then those payloads are zeroed.
#include "storage/local/obliterate.h"

#include <fmt/format.h>

#include <bitset>
#include <cerrno>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "storage/fragment/fragment_list.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

using namespace store_internal;

// Where a payload lies in the pack store, copied out of its record before the tombstone overwrites
// that record. The first byte of `address` later picks the group, both for writing the tombstone
// and for zeroing the payload.
struct LocalImmutableStore::PayloadToZero {
  AddressWithId address;  // of the entry that held it
  uint32_t pack_file = 0;
  uint32_t pack_offset = 0;
  uint32_t size = 0;
};

namespace {

// `position` counts in `sorted_index`, not in `records`. A tombstoned record keeps its address and
// loses only its data, so the address alone doesn't prove that the payload is still in use.
bool is_reference(const ImmutableBucket& bucket, size_t position, const Address& hash) {
  const ImmutableStoreEntry& record = bucket.records[bucket.sorted_index[position]];
  return record.address.address == hash && record.data.flags != kEntryTombstone;
}

}  // namespace

// Entries with one address hash lie side by side in the sorted index, so the search walks outwards
// from `position` both ways until the hash changes. With the hash at positions 4 to 6 and
// `position` 5, it tests 4 and then 6. The entry itself is never tested, and the partition and id
// of a neighbour don't matter. The caller holds the bucket's lock.
bool payload_shared_by_neighbour(const ImmutableBucket& bucket, size_t position) {
  const Address& hash = bucket.records[bucket.sorted_index[position]].address.address;
  for (size_t p = position; p > 0 && holds_address_at(bucket, p - 1, hash); --p) {
    if (is_reference(bucket, p - 1, hash)) return true;
  }
  for (size_t p = position + 1; p < bucket.sorted_index.size() && holds_address_at(bucket, p, hash); ++p) {
    if (is_reference(bucket, p, hash)) return true;
  }
  return false;
}

const char* match_name(QueryMatch match) {
  switch (match) {
    case QueryMatch::MatchHash:
      return "MatchHash";
    case QueryMatch::MatchPartition:
      return "MatchPartition";
    case QueryMatch::MatchFull:
      return "MatchFull";
    default:
      return "MatchNone";
  }
}

// The job refers to the parameters in the coroutine's frame, which stays alive until the awaited
// work ends, and `self` keeps the store alive as long.
asio::awaitable<StoreResult<void>> LocalImmutableStore::obliterate(PartitionId partition, AddressWithId address,
                                                                   std::shared_ptr<ObliterateCounts> counts) {
  auto self = shared_from_this();
  // A caller that wants no counts may pass null; the work below counts in any case.
  if (!counts) counts = std::make_shared<ObliterateCounts>();
  auto job = [&] { return obliterate_now(partition, address, *counts); };
  co_return co_await base::run_blocking(std::move(job));
}

StoreResult<void> LocalImmutableStore::obliterate_now(const PartitionId& partition, const AddressWithId& address,
                                                      ObliterateCounts& counts) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<PayloadToZero> to_zero;
  auto marked = tombstone_entry(partition, address, counts, to_zero, 0);
  // Fragments obliterated before a failing one stay obliterated, so their payloads go too.
  auto zeroed = zero_payloads(to_zero, counts);
  // When both steps fail, the tombstoning error is the one returned. The zeroing has been tried by
  // then.
  if (!marked) return std::unexpected(std::move(marked.error()));
  if (!zeroed) return zeroed;
  // An address obliterated before is not measured: nothing was done.
  if (*marked) record_operation_duration(*metrics_, "obliterate", start, true);
  return {};
}

// Returns true when this call made the tombstone and false when the entry already was one, so an
// address listed twice is counted once. An error leaves this entry as it was, though fragments
// below it may already be tombstoned. Payloads are only queued in `to_zero` here, never
// overwritten.
StoreResult<bool> LocalImmutableStore::tombstone_entry(const PartitionId& partition, const AddressWithId& address,
                                                       ObliterateCounts& counts, std::vector<PayloadToZero>& to_zero,
                                                       int list_level) {
  VESK_LOG_DEBUG(kImmutableTarget, "Obliterating address {}", hex_of(address));
  auto held = forward(lock_exclusive(address), "Failed to deserialize store data.");
  if (!held) return std::unexpected(std::move(held.error()));
  BucketLookup found = bucket_lookup(held->slot->bucket, partition, address, 3);
  VESK_LOG_DEBUG(kImmutableTarget, "Lookup match for {}: {}", hex_of(address), match_name(found.match));
  if (found.match != QueryMatch::MatchFull) return std::unexpected(address_not_found(address));
  // A copy, because the list is worked through after the lock is released, when the record may
  // change.
  ImmutableData data = snapshot(held->slot->bucket.records[held->slot->bucket.sorted_index[found.position]].data);
  if ((data.flags & FRAGMENT_FLAG_FRAGMENTED) && !is_tombstone(data)) {
    // A listed fragment may fall into this very bucket: the lock is let go while the list is worked
    // through, and the entry is looked up again afterwards.
    held->lock.unlock();
    if (auto listed = obliterate_listed(partition, address, data, counts, to_zero, list_level); !listed) {
      return std::unexpected(std::move(listed.error()));
    }
    held = forward(lock_exclusive(address), "Failed to deserialize store data.");
    if (!held) return std::unexpected(std::move(held.error()));
    // The old position can't be reused: the bucket may have changed while it was unlocked, and the
    // entry may have gone or become a tombstone.
    found = bucket_lookup(held->slot->bucket, partition, address, 3);
    if (found.match != QueryMatch::MatchFull) return std::unexpected(address_not_found(address));
  }
  ImmutableBucket& bucket = held->slot->bucket;
  ImmutableStoreEntry& record = bucket.records[bucket.sorted_index[found.position]];
  if (is_tombstone(record.data)) {
    VESK_LOG_WARN(kImmutableTarget, "Address {} already obliterated", hex_of(address));
    return false;
  }
  // Of two live entries sharing a payload, the first to be obliterated still sees the other and
  // queues nothing; the second sees only a tombstone and queues the payload, so it is zeroed once.
  // An entry whose `pack_file` is 0 is never queued.
  if (record.data.pack_file != 0 && !payload_shared_by_neighbour(bucket, found.position)) {
    VESK_LOG_DEBUG(kImmutableTarget, "Fragment payload has no other references, obliterating from packstore");
    to_zero.push_back({address, record.data.pack_file, record.data.pack_offset, record.data.size_payload});
  }
  counts.records.fetch_add(1);
  record.data = tombstone_view();
  // Marked while the bucket is still locked, so that the mark and the changed record appear
  // together to whoever takes the lock next.
  held->group->dirty[held->bucket].store(1);
  const uint8_t group_number = held->group->number;
  held->lock.unlock();
  schedule_group_write(group_number);
  return true;
}

// Called with no bucket lock held, since each fragment locks its own bucket in `tombstone_entry`.
// The two methods call each other, one level deeper for each list inside a list, and the level
// check ends that recursion.
StoreResult<void> LocalImmutableStore::obliterate_listed(const PartitionId& partition, const AddressWithId& address,
                                                         const ImmutableData& list, ObliterateCounts& counts,
                                                         std::vector<PayloadToZero>& to_zero, int list_level) {
  VESK_LOG_DEBUG(kImmutableTarget, "Payload fragmented, obliterating subfragments");
  if (list_level >= kMaxObliteratedListLevels) {
    return std::unexpected(store_error(fmt::format("Fragment list {} is nested too deep to obliterate", hex_of(address))));
  }
  auto payload = load_payload(address.address.bytes[0], list);
  if (!payload) {
    VESK_LOG_WARN(kImmutableTarget, "Failed to load fragment while obliterating address {}: {}", hex_of(address),
                  describe(payload.error()));
    // A list that can't be loaded counts as done, so its own entry still becomes a tombstone while
    // its fragments stay untouched.
    return {};
  }
  for (size_t i = 0; i < fragment_list_length(*payload); ++i) {
    // A fragment is looked up under the list's own id and partition; only the hash comes from the
    // list.
    AddressWithId child{fragment_list_entry(*payload, i).address, address.id};
    // Only an error stops the loop; false, for a fragment already obliterated, does not. The list
    // entry then stays live, so a later call can go through the list again.
    if (auto done = tombstone_entry(partition, child, counts, to_zero, list_level + 1); !done) {
      return std::unexpected(
          with_context(std::move(done.error()), fmt::format("Failed to obliterate immutable {}.", hex_of(address))));
    }
  }
  return {};
}

// Works group by group: for queued groups 7, 3, 7 the outer loop handles 7 and 3 and skips the
// last, while the inner loop picks up both entries of 7. A store without a root has no files to
// write.
StoreResult<void> LocalImmutableStore::persist_tombstones(const std::vector<PayloadToZero>& to_zero) {
  if (!options_.root) return {};
  std::bitset<256> groups_done;
  for (const PayloadToZero& first : to_zero) {
    const uint8_t number = first.address.address.bytes[0];
    if (groups_done.test(number)) continue;
    groups_done.set(number);
    VESK_TRY(opened, groups_.get(number));
    Group& group = *opened;
    // Reads both counts afresh at each call, so the check under `flush_lock` sees what the flush
    // before it changed.
    auto uncommitted = [&] { return group.format_version == 5 && group.bucket_count.load() != group.recorded_level.load(); };
    if (uncommitted()) {
      if (auto flushed = flush_group(number, true); !flushed) return flushed;
    }
    // Held so that no fan-out moves the records between the check and the writes.
    std::lock_guard flushing(group.flush_lock);
    if (uncommitted()) return std::unexpected(store_error("Group level changed while writing obliterated records"));
    std::bitset<256> buckets_done;
    for (const PayloadToZero& entry : to_zero) {
      if (entry.address.address.bytes[0] != number) continue;
      // The bucket number is known only once the entry's bucket is held, so the lock comes before
      // the check for buckets already written.
      VESK_TRY(held, lock_shared(entry.address));
      if (buckets_done.test(held.bucket)) continue;
      buckets_done.set(held.bucket);
      // Marked again: a write without sync may have taken the mark since the change.
      group.dirty[held.bucket].store(1);
      if (auto written = write_if_dirty(group, held.bucket, *held.slot, true); !written) return written;
    }
  }
  return {};
}

StoreResult<void> LocalImmutableStore::zero_payloads(const std::vector<PayloadToZero>& to_zero,
                                                     ObliterateCounts& counts) {
  if (to_zero.empty()) return {};
  // Nothing is zeroed unless the tombstones are on disk: otherwise a restart could bring back a
  // live record that points at zeros.
  if (auto persisted = persist_tombstones(to_zero); !persisted) {
    return std::unexpected(with_context(std::move(persisted.error()), "Failed to write obliterated records to disk"));
  }
  std::optional<StoreError> first_failure;
  std::vector<uint8_t> zeros;
  for (const PayloadToZero& entry : to_zero) {
    zeros.assign(entry.size, 0);
    StoreResult<void> zeroed;
    if (fault_at("obliterate", "zero")) {
      zeroed = std::unexpected(io_store_error("Failed writing to packstore file", EIO));
    } else if (auto group = groups_.get(entry.address.address.bytes[0]); !group) {
      zeroed = std::unexpected(std::move(group.error()));
    } else {
      zeroed = (*group)->pack_store.overwrite(entry.pack_file, entry.pack_offset, zeros);
    }
    if (zeroed) {
      // A failure doesn't end the loop: the remaining payloads are still zeroed, and the first
      // error is reported at the end.
      counts.payloads.fetch_add(1);
    } else if (!first_failure) {
      first_failure = with_context(std::move(zeroed.error()), "Failed to obliterate payload from pack store.");
    }
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

}  // namespace vesk::storage
