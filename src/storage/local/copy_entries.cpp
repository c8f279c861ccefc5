/*
 * Gives content already in the store a second index entry that points at the same payload. The
 * coroutine moves the work to a blocking thread, where one exclusive bucket lock covers finding
 * the source, computing the target's data and writing it. A copy that would change nothing leaves
 * the bucket unmarked.
 */
#include "storage/local/copy_entries.h"

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "storage/local/immutable_store_internal.h"

namespace vesk::storage {

using namespace store_internal;

namespace {

// The access time is left out on purpose: a copy that would only refresh it counts as no change.
bool same_payload_fields(const ImmutableData& a, const ImmutableData& b) {
  return a.flags == b.flags && a.size_payload == b.size_payload && a.size_content == b.size_content &&
         a.pack_offset == b.pack_offset && a.pack_file == b.pack_file;
}

}  // namespace

std::optional<ImmutableData> copied_entry(const ImmutableData& source, const std::optional<ImmutableData>& target,
                                          bool remote_held, uint64_t now) {
  ImmutableData next = target.value_or(ImmutableData{});
  copy_location(next, source);
  next.size_content = source.size_content;
  // Set before the comparison, so a target that lacks only this bit is still updated.
  if (remote_held) next.flags |= kEntryRemoteHeld;
  if (target && same_payload_fields(next, *target)) return std::nullopt;
  next.last_access = now;
  return next;
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::copy(PartitionId partition, AddressWithId address,
                                                             PartitionId target_partition,
                                                             base::Id16 target_id, bool remote_held) {
  // Keeps the store alive until the job ends. The job captures the parameters by reference, which
  // holds because this coroutine's frame stays suspended until the job is done.
  auto self = shared_from_this();
  auto job = [&] { return copy_now(partition, address, target_partition, target_id, remote_held); };
  co_return co_await base::run_blocking(std::move(job));
}

StoreResult<void> LocalImmutableStore::copy_now(const PartitionId& partition, const AddressWithId& address,
                                                const PartitionId& target_partition,
                                                const base::Id16& target_id, bool remote_held) {
  auto held = lock_exclusive(address);
  if (!held) {
    return std::unexpected(with_context(std::move(held.error()),
                                        fmt::format("Failed to deserialize storage bucket for copy {}.", hex_of(address))));
  }
  ImmutableBucket& bucket = held->slot->bucket;
  BucketLookup source_at = bucket_lookup(bucket, partition, address, 3);
  if (source_at.match != QueryMatch::MatchFull) return std::unexpected(address_not_found(address));
  // Taken by value, because inserting the target below may move the records.
  const ImmutableData source = snapshot(bucket.records[bucket.sorted_index[source_at.position]].data);

  // Only the id differs from the source, so the target belongs to the bucket already locked and no
  // second lock is needed.
  const AddressWithId target{address.address, target_id};
  BucketLookup target_at = bucket_lookup(bucket, target_partition, target, 3);
  ImmutableStoreEntry* existing =
      target_at.match == QueryMatch::MatchFull ? &bucket.records[bucket.sorted_index[target_at.position]] : nullptr;
  auto next = copied_entry(source, existing ? std::optional(snapshot(existing->data)) : std::nullopt, remote_held,
                           now_seconds());
  if (!next) return {};
  if (existing) {
    existing->data = *next;
  } else {
    // The insert position comes from the lookup above and is still right because the lock has been
    // held since.
    insert_record(bucket, target_at.insert_at, ImmutableStoreEntry{target, target_partition, *next});
  }
  held->group->dirty[held->bucket].store(1);
  return {};
}

}  // namespace vesk::storage
