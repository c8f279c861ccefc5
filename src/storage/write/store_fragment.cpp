/*
 * Checks a fragment and sends it down one of two paths. Without a tracker the caller waits for the
 * put; with one, the put, or the wait for another writer's put, runs in the tracker and the answer
 * comes first. A registration is taken before the local query, and is either ended here, when the
 * entry suffices, or travels as a key in the put request. A list that fits one fragment takes the
 * same way; a longer one is cut into sub-lists stored concurrently, whose addresses form a shorter
 * list that is stored in turn.
 */
#include "storage/write/store_fragment.h"

#include <fmt/format.h>

#include "base/runtime/join_set.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/inflight_registry.h"
#include "storage/write/put_fragment.h"

namespace vesk::storage {
namespace {

// Runs before anything is registered or queried, so a refused fragment leaves nothing to undo.
// What passes has a size_payload from 1 to FRAGMENT_SIZE_THRESHOLD that equals the buffer's
// length.
std::optional<TracedStorageError> check_fragment(const FragmentToStore& fragment) {
  if (is_zero_address(fragment.address.address) || fragment.payload.empty() || fragment.header.size_payload == 0) {
    return new_storage_internal_error("zero size or zero hash buffers can not be stored");
  }
  if (fragment.header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return new_storage_oversized(
        fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {} on store_fragment",
                    fragment.header.size_payload, FRAGMENT_SIZE_THRESHOLD));
  }
  if (fragment.payload.size() != fragment.header.size_payload) {
    return new_storage_internal_error(fmt::format("store_fragment buffer length mismatch: buffer {} vs size_payload {}",
                                                  fragment.payload.size(), fragment.header.size_payload));
  }
  return std::nullopt;
}

// The local entry already holds what the caller needs.
bool already_stored(const LocalFragmentMatch& match, const FragmentToStore& fragment) {
  // A flag counts only when it is asked for: a complete entry without FRAGMENT_FLAG_REMOTE
  // suffices for a fragment with no remote, but with a remote set it does not, and the put goes
  // ahead.
  return match.kind == kMatchComplete &&
         (match.header.has(FRAGMENT_FLAG_LOCAL_PAYLOAD) || !fragment.require_local_payload) &&
         (match.header.has(FRAGMENT_FLAG_REMOTE) || !fragment.remote);
}

// Moves the payload and its permit out together; the caller's fragment keeps its address, header
// and tracker. An empty key means that no registration was taken.
PutRequest put_request(FragmentToStore& fragment, const LocalFragmentMatch& match, std::optional<FragmentKey> key) {
  return PutRequest{match,
                    fragment.store,
                    std::move(fragment.payload),
                    fragment.partition,
                    fragment.address,
                    fragment.header,
                    fragment.remote,
                    std::move(fragment.permit),
                    fragment.require_local_payload,
                    std::move(key)};
}

Task<StorageResult<StoredFragmentResult>> put_now(FragmentToStore& fragment, const LocalFragmentMatch& match,
                                                  std::optional<FragmentKey> key) {
  PutRequest request = put_request(fragment, match, std::move(key));
  auto put = co_await put_fragment(std::move(request));
  if (!put) co_return std::unexpected(std::move(put.error()));
  // The match dates from before the put: an entry that was there but did not suffice gives existed
  // as true although a put was made.
  co_return StoredFragmentResult{put->address, put->header, match.kind != 0};
}

// Lets go of what a writer holds for its own put: the payload and its memory permit.
void release_payload(FragmentToStore& fragment) {
  fragment.payload = SharedBytes();
  fragment.permit.reset();
}

// Without a tracker: writers of one fragment with a remote go through the registry. A writer that
// meets another's put of the fragment releases its payload and permit at once, waits for that put
// and reports the fragment as existing. The registered writer asks the store once the registration
// is held, so that a writer that finished just before is seen.
Task<StorageResult<StoredFragmentResult>> store_untracked(FragmentToStore fragment) {
  if (!fragment.remote) {
    LocalFragmentMatch match = co_await query_local_fragment(fragment.store, fragment.partition, fragment.address);
    if (already_stored(match, fragment)) co_return StoredFragmentResult{fragment.address, match.header, true};
    co_return co_await put_now(fragment, match, std::nullopt);
  }
  InflightRegistration registration = register_inflight_put(fragment.partition, fragment.address);
  if (auto* in_flight = std::get_if<InFlight>(&registration)) {
    std::shared_ptr<Signal> done = in_flight->done;
    release_payload(fragment);
    co_await done->wait();
    co_return StoredFragmentResult{fragment.address, fragment.header, true};
  }
  FragmentKey key = std::get<Registered>(registration).key;
  LocalFragmentMatch match = co_await query_local_fragment(fragment.store, fragment.partition, fragment.address);
  if (already_stored(match, fragment)) {
    // No put follows to carry the key, so the registration is ended here; writers that met it may
    // be waiting for its signal.
    finish_inflight_put(key);
    co_return StoredFragmentResult{fragment.address, match.header, true};
  }
  co_return co_await put_now(fragment, match, key);
}

// The caller is answered without waiting for this, so the put's address and header are dropped and
// only its error goes on to the tracker.
Task<StorageResult<void>> leader_put(PutRequest request) {
  auto put = co_await put_fragment(std::move(request));
  if (!put) co_return std::unexpected(std::move(put.error()));
  co_return StorageResult<void>{};
}

// The signal tells that the other put is over, not how it ended, so the store is asked afterwards;
// a failed query or a lesser match becomes an error in this writer's tracker.
Task<StorageResult<void>> follower_check(std::shared_ptr<Signal> done, StoreHandle store, PartitionId partition,
                                         AddressWithId address) {
  co_await done->wait();
  auto answer = co_await store->query(partition, address, QueryMatch::MatchFull);
  if (answer && answer->match == QueryMatch::MatchFull &&
      answer->header.has(FRAGMENT_FLAG_LOCAL_PAYLOAD | FRAGMENT_FLAG_REMOTE)) {
    co_return StorageResult<void>{};
  }
  co_return std::unexpected(
      new_storage_internal_error(fmt::format("leader upload failed for {}", base::address_with_id_to_string(address))));
}

Task<StorageResult<StoredFragmentResult>> store_tracked(FragmentToStore fragment) {
  // The reference stays valid to the end: this frame owns the fragment, and neither put_request
  // nor release_payload touches its tracker.
  WriteTracker& tracker = *fragment.tracker;
  InflightRegistration registration = register_inflight_put(fragment.partition, fragment.address);
  StoredFragmentResult result{fragment.address, fragment.header, true};
  if (auto* in_flight = std::get_if<InFlight>(&registration)) {
    release_payload(fragment);
    tracker.spawn(follower_check(in_flight->done, fragment.store, fragment.partition, fragment.address));
  } else {
    FragmentKey key = std::get<Registered>(registration).key;
    LocalFragmentMatch match = co_await query_local_fragment(fragment.store, fragment.partition, fragment.address);
    if (already_stored(match, fragment)) {
      finish_inflight_put(key);
      result.header = match.header;
    } else {
      result.existed = match.kind != 0;
      tracker.spawn(leader_put(put_request(fragment, match, key)));
    }
  }
  // Told at once, so the observer may hear of a fragment whose put is still running or fails
  // later.
  fragment_stored(tracker, result.header, result.existed);
  co_return result;
}

// What the parent list needs of one sub-list. Tasks finish in any order, so index names the entry
// to fill, and offset is where its content begins.
struct SubList {
  size_t index = 0;
  uint64_t offset = 0;
  AddressWithId address;
};

Task<StorageResult<SubList>> store_sub_list(FragmentListToStore parent, SharedBytes chunk, size_t index,
                                            uint64_t offset, uint64_t size_content) {
  AddressWithId address{content_address(chunk), parent.id};
  if (parent.hash_only) co_return SubList{index, offset, address};
  Fragment header{FRAGMENT_FLAG_FRAGMENTED | parent.options.header_flags(), static_cast<uint32_t>(chunk.size()),
                  size_content};
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(chunk.size());
  FragmentToStore fragment{parent.store,  std::move(chunk), parent.partition, address, header, std::move(permit),
                           parent.remote, parent.tracker,   parent.options.header_bit16 != 0};
  auto stored = co_await store_fragment(std::move(fragment));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return SubList{index, offset, stored->address};
}

}  // namespace

Task<StorageResult<StoredFragmentResult>> store_fragment(FragmentToStore fragment) {
  if (auto failure = check_fragment(fragment)) co_return std::unexpected(std::move(*failure));
  if (fragment.tracker) co_return co_await store_tracked(std::move(fragment));
  co_return co_await store_untracked(std::move(fragment));
}

// Each round replaces up to LIST_CHUNK_BYTES of list by one entry of kFragmentReferenceBytes, and
// the recursion stops once the list fits FRAGMENT_SIZE_THRESHOLD.
Task<StorageResult<StoredFragmentResult>> store_fragment_list(FragmentListToStore list) {
  const size_t n = list.list.size();
  if (n <= FRAGMENT_SIZE_THRESHOLD) {
    AddressWithId address{content_address(list.list), list.id};
    Fragment header{FRAGMENT_FLAG_FRAGMENTED | list.options.header_flags(), static_cast<uint32_t>(n), list.size_content};
    if (list.hash_only) co_return StoredFragmentResult{address, header, false};
    std::optional<MemoryPermit> permit = co_await acquire_memory_permit(n);
    FragmentToStore fragment{list.store,  std::move(list.list), list.partition, address, header, std::move(permit),
                             list.remote, list.tracker,         list.options.header_bit16 != 0};
    co_return co_await store_fragment(std::move(fragment));
  }

  base::JoinSet<StorageResult<SubList>> tasks;
  size_t chunks = 0;
  uint64_t parent_offset = 0;
  // The divisions below name whole entries only while LIST_CHUNK_BYTES is a multiple of
  // kFragmentReferenceBytes.
  for (size_t start = 0; start < n; start += LIST_CHUNK_BYTES, ++chunks) {
    size_t length = std::min(LIST_CHUNK_BYTES, n - start);
    uint64_t first = fragment_list_entry(list.list, start / kFragmentReferenceBytes).offset_content;
    // A sub-list covers the content up to the next one's first entry, the last one up to
    // size_content. With first entries at 0, 600 and 900 and a size_content of 1000, the sizes are
    // 600, 300 and 100 and the parent offsets 0, 600 and 900.
    uint64_t end = start + length < n
                       ? fragment_list_entry(list.list, (start + length) / kFragmentReferenceBytes).offset_content
                       : list.size_content;
    tasks.spawn(store_sub_list(list, list.list.slice(start, length), chunks, parent_offset, end - first));
    parent_offset += end - first;
  }

  ByteBuffer parent = ByteBuffer::zeroed(chunks * kFragmentReferenceBytes);
  std::optional<TracedStorageError> first_error;
  // The tasks are drained even after a failure; the first error to arrive is kept and later ones
  // are dropped. A join without a value is a task that ended abnormally, a sub without one a
  // storage error.
  while (auto joined = co_await tasks.join_next()) {
    if (!joined->has_value()) {
      if (!first_error) first_error = storage_join_failure(joined->error(), "task failure");
      continue;
    }
    auto& sub = **joined;
    if (!sub) {
      if (!first_error) first_error = std::move(sub.error());
      continue;
    }
    write_fragment_list_entry(parent.span(), sub->index, FragmentReference{sub->address.address, sub->offset});
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  list.list = SharedBytes::freeze(std::move(parent));
  co_return co_await store_fragment_list(std::move(list));
}

}  // namespace vesk::storage
