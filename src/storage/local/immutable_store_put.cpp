// Storing fragments in the local content store: the decision from an ordinary lookup, the change
// under the bucket's write lock, the delayed write-back it schedules and the read-back verification.
#include "storage/local/immutable_store.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "storage/local/fan_out.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/payload_check.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

using namespace store_internal;

// The lookup made here takes no write lock, so its answer may be outdated by the time of the
// change; store_entry looks again under the lock and decides on what it finds there. A forced put
// with a payload skips this first lookup.
StoreResult<void> LocalImmutableStore::put_now(const PartitionId& partition, const AddressWithId& address,
                                               Fragment header, std::optional<std::span<const uint8_t>> payload,
                                               bool force) {
  if (header.flags & kEntryReduceFlags) header.flags &= 0x1F03FF;
  if (payload) {
    if (auto checked = check_fragment_payload(header, payload->size()); !checked) return checked;
  } else if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {} on put",
                                                    header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (force && payload) {
    VESK_LOG_DEBUG(kImmutableTarget, "Force overwrite fragment in local store");
    return forward_with(store_entry(partition, address, header, payload, true),
                        [&] { return fmt::format("Failed to store in immutable store for put {}", hex_of(address)); });
  }
  auto found = lookup_entry(partition, address, QueryMatch::MatchFull);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to find in immutable store for put {}.", hex_of(address))));
  }
  const ImmutableData& existing = found->data;
  // One hash with two content sizes means two different contents claim the same address, which is
  // refused. Only an obliterated record may give way to another size.
  if (found->match != QueryMatch::MatchNone && existing.size_content != header.size_content) {
    if (!is_tombstone(existing)) return std::unexpected(store_error("Hash collision"));
    VESK_LOG_WARN(kImmutableTarget, "Overwriting obliterated fragment at {}", hex_of(address));
  }
  if (found->match == QueryMatch::MatchFull) {
    // A full match needs no work unless its bytes are absent locally, the put newly brings the
    // remote-held bit, or force is set. An unforced repeat of a stored fragment thus succeeds
    // without the write lock.
    const bool needs_store = (existing.pack_file == 0 && payload) ||
                             (!(existing.flags & kEntryRemoteHeld) && (header.flags & kEntryRemoteHeld)) || force;
    if (!needs_store) return {};
    // When store_entry writes a payload, the record's flags are replaced by the header's, so a
    // remote-held bit already on the record would be lost without this.
    header.flags |= existing.flags & kEntryRemoteHeld;
  }
  return forward_with(store_entry(partition, address, header, payload, force),
                      [&] { return fmt::format("Failed to store in immutable store for put {}.", hex_of(address)); });
}

// Works out the new record in `d` first and changes the bucket afterwards. Apart from the state
// bits of a full match, no record is touched until the proof, the pack append and the payload
// check have passed, so an error before that leaves the index as it was.
StoreResult<void> LocalImmutableStore::store_entry(const PartitionId& partition, const AddressWithId& address,
                                                   const Fragment& header,
                                                   std::optional<std::span<const uint8_t>> payload, bool force) {
  if (header.size_payload == 0) return std::unexpected(store_error("Invalid payload"));
  if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {}",
                                                       header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (payload && payload->size() != header.size_payload) {
    return std::unexpected(store_error(fmt::format("fragment payload length mismatch on store: buffer {} vs size_payload {}",
                                                   payload->size(), header.size_payload)));
  }
  VESK_TRY(held, lock_exclusive(address));
  ImmutableBucket& bucket = held.slot->bucket;
  BucketLookup found = bucket_lookup(bucket, partition, address, 3);
  ImmutableData d{.flags = header.flags, .size_payload = header.size_payload, .size_content = header.size_content};
  ImmutableStoreEntry* e = found.match == QueryMatch::MatchNone
                               ? nullptr
                               : &bucket.records[bucket.sorted_index[found.position]];
  if (e && e->data.size_content != d.size_content) {
    if (!is_tombstone(e->data)) {
      return std::unexpected(store_error(fmt::format(
          "Hash collision in immutable store for {} size {}, previous entry has size {}", hex_of(address.address),
          d.size_content, e->data.size_content)));
    }
    VESK_LOG_WARN(kImmutableTarget, "Overwriting obliterated fragment for address: {}", hex_of(address));
  }

  bool write_payload = false;
  bool adopt = false;
  bool needs_proof = false;
  bool payloadless_check = false;
  switch (found.match) {
    case QueryMatch::MatchFull:
      // Payload bits stay because they describe the bytes already stored; only state bits follow
      // the new header. The dirty mark is set here because the return below skips the one at the
      // end.
      if ((e->data.flags ^ d.flags) & kEntryStateMask) {
        e->data.flags = (e->data.flags & kPayloadFlagsMask) | (d.flags & kEntryStateMask);
        held.group->dirty[held.bucket].store(1);
      }
      if (!payload || !(force || !e->data.has_location())) return {};
      write_payload = true;
      break;
    // The partition already holds this content, so its new record may share the location without
    // proof. With neither location nor payload, a record without a location is inserted.
    case QueryMatch::MatchPartition:
      if (payload && force) {
        write_payload = true;
      } else if (e->data.has_location()) {
        adopt = true;
      } else {
        write_payload = payload.has_value();
      }
      break;
    // The content is known only outside this partition. A put that takes over the existing
    // location must prove its payload, or, having none, needs allow_payloadless_put.
    case QueryMatch::MatchHash:
      if (payload && force) {
        write_payload = true;
      } else if (e->data.has_location()) {
        adopt = true;
        needs_proof = payload.has_value();
        payloadless_check = !payload;
      } else {
        write_payload = payload.has_value();
        payloadless_check = !payload;
      }
      break;
    case QueryMatch::MatchNone:
      write_payload = payload.has_value();
      payloadless_check = !payload;
      break;
  }

  if (needs_proof) {
    // A partition that does not hold the content yet must show it has it before it shares it.
    auto proved = payload_address(header, *payload);
    if (!proved || !(*proved == address.address)) {
      return std::unexpected(store_error(fmt::format("Payload does not match address {}", hex_of(address.address))));
    }
  }
  if (adopt) {
    // Size and payload flags must travel with the location, since they describe the bytes found
    // there. If the stored record has file 2, offset 4096 and size_payload 400 while the header
    // says 1000, the new record gets 2, 4096 and 400.
    d.pack_file = e->data.pack_file;
    d.pack_offset = e->data.pack_offset;
    d.size_payload = e->data.size_payload;
    d.flags = (e->data.flags & kPayloadFlagsMask) | (d.flags & kEntryStateMask);
  }
  if (write_payload) {
    auto location = held.group->pack_store.append(payload->first(header.size_payload));
    if (!location) {
      return std::unexpected(
          with_context(std::move(location.error()), "Failed storing immutable data, packstore write failed"));
    }
    d.pack_file = location->file;
    d.pack_offset = location->offset;
  }
  // The check is set only for puts without a payload, so nothing has been appended to a pack file
  // when one is refused here.
  if (payloadless_check && !options_.settings.allow_payloadless_put) {
    VESK_LOG_ERROR(kImmutableTarget, "Partial deduplication not allowed without payload proof for {}", hex_of(address));
    return std::unexpected(store_error("Payload is required"));
  }

  d.last_access = now_seconds();
  size_t written_at = found.position;
  if (found.match == QueryMatch::MatchFull) {
    e->data = d;
  } else {
    insert_record(bucket, found.insert_at, ImmutableStoreEntry{address, partition, d});
    written_at = found.insert_at;
  }
  // A pack_file of 0 means there is no location to share. Otherwise the neighbours with the same
  // address hash are pointed to this one, which relies on such records lying side by side in
  // sorted_index. With the hash at positions 4 to 6 and written_at 5, the walks visit 4, stop at
  // 3, visit 6 and stop at 7.
  if (d.pack_file != 0) {
    auto visit = [&](size_t position) {
      if (!holds_address_at(bucket, position, address.address)) return false;
      ImmutableStoreEntry& other = bucket.records[bucket.sorted_index[position]];
      // An obliterated record stays obliterated: the walk passes over it.
      if (!is_tombstone(other.data) && (other.data.pack_file != d.pack_file || other.data.pack_offset != d.pack_offset)) {
        copy_location(other.data, d);
      }
      return true;
    };
    for (size_t p = written_at; p > 0 && visit(p - 1); --p) {
    }
    for (size_t p = written_at + 1; p < bucket.sorted_index.size() && visit(p); ++p) {
    }
  }
  held.group->dirty[held.bucket].store(1);
  const uint8_t group_number = held.group->number;
  held.lock.unlock();

  // The bucket is dirty either way; a remote-held record just does not schedule a write by itself
  // unless write_state_bit_entries is set.
  if (!(d.flags & kEntryRemoteHeld) || options_.settings.write_state_bit_entries) schedule_group_write(group_number);
  // A failed verification becomes the put's error, but the record stays in the bucket.
  if (options_.settings.verify_write && d.pack_file != 0 && !is_tombstone(d)) return verify_written(partition, address);
  return {};
}

StoreResult<void> LocalImmutableStore::verify_written(const PartitionId& partition, const AddressWithId& address) {
  // The lambda gathers lookup, load and hashing failures into one result, logged and wrapped in
  // one place below. Flags and sizes come from the stored record, not the caller's header, because
  // an adopted location keeps its own.
  auto actual = [&]() -> StoreResult<Address> {
    VESK_TRY(read, lookup_and_read(partition, address, QueryMatch::MatchFull));
    const ImmutableData& data = read.found.data;
    VESK_TRY(payload, read.payload ? std::move(*read.payload) : load_payload(read.found.group, data));
    return payload_address(Fragment{data.flags, data.size_payload, data.size_content}, payload);
  }();
  if (!actual) {
    VESK_LOG_WARN(kImmutableTarget, "Store write verify failed: {}\n", describe(actual.error()));
    return std::unexpected(with_context(std::move(actual.error()), "Failed to verify written data"));
  }
  if (!(*actual == address.address)) {
    VESK_LOG_WARN(kImmutableTarget, "Store write verify failed: Hash verification failed {} != {}\n",
                  hex_of(*actual), hex_of(address.address));
    return std::unexpected(store_error("Failed to verify written data"));
  }
  return {};
}

// Merges a group's changes into one write: with a delay of 5 seconds, puts at seconds 0, 2 and 4
// lead to one flush at about second 5. Without a root or run_later nothing is scheduled.
void LocalImmutableStore::schedule_group_write(uint8_t group_number) {
  if (!options_.root || !options_.run_later) return;
  // The group is made: a change was put into it.
  Group* changed = groups_.find(group_number);
  if (changed == nullptr) return;
  Group& group = *changed;
  {
    std::lock_guard lock(group.write_state);
    if (group.write_pending) return;
    group.write_pending = true;
  }
  // The waiting task must not keep the store alive, so it holds a weak reference and does nothing
  // once the store is gone.
  std::weak_ptr<LocalImmutableStore> weak = weak_from_this();
  options_.run_later(std::chrono::seconds(options_.settings.index_write_delay), [weak, group_number] {
    auto store = weak.lock();
    if (!store) return;
    if (Group* scheduled = store->groups_.find(group_number)) {
      std::lock_guard lock(scheduled->write_state);
      // Cleared before the flush, so that a change arriving while flush_group runs can schedule
      // its own write instead of counting on one that may already have passed its bucket.
      scheduled->write_pending = false;
    }
    (void)store->flush_group(group_number, false);
  });
}

}  // namespace vesk::storage
