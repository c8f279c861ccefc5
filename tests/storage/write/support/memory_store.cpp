/*
 * Keeps fragments in maps guarded by a mutex and answers the store and remote interfaces from
 * them, so that writers and readers can be tested without disk or network. Calls that can be
 * scripted count themselves first, then hand out a prepared failure, and only then touch the map.
 * MemoryStore finds entries through lookup, by full key or by address bytes alone, while
 * MemoryRemote uses the exact address and id. Answers are copies, so a test may keep them while
 * other tasks go on writing.
 */
#include "storage/write/support/memory_store.h"

#include <algorithm>

namespace vesk::storage::testing {

// Tries the full key first, so an exact entry wins over one that merely shares the content
// address. Unless a full match was asked for, it then walks the map and compares address bytes
// only; partition and id play no part, and the first hit in key order is returned. The entry is
// copied under the lock, so callers hold no reference into the map.
std::optional<std::pair<MemoryStore::Entry, QueryMatch>> MemoryStore::lookup(const PartitionId& partition,
                                                                            const AddressWithId& address,
                                                                            QueryMatch mode) const {
  std::lock_guard lock(mutex_);
  auto exact = entries_.find(key_of(partition, address));
  if (exact != entries_.end()) return std::pair{exact->second, QueryMatch::MatchFull};
  if (mode == QueryMatch::MatchFull) return std::nullopt;
  for (const auto& [key, entry] : entries_) {
    if (key.second.first == address.address.bytes) return std::pair{entry, QueryMatch::MatchHash};
  }
  return std::nullopt;
}

// Neither counted nor affected by fail_queries; a test that scripts query failures reaches `query`
// only.
Task<StoreResult<QueryMatch>> MemoryStore::query_match(PartitionId partition, AddressWithId address, QueryMatch mode) {
  auto found = lookup(partition, address, mode);
  co_return found ? found->second : QueryMatch::MatchNone;
}

Task<StoreResult<std::vector<QueryMatch>>> MemoryStore::query_batch(PartitionId partition,
                                                                    std::vector<AddressWithId> addresses,
                                                                    QueryMatch mode) {
  std::vector<QueryMatch> out;
  for (const auto& address : addresses) {
    auto found = lookup(partition, address, mode);
    out.push_back(found ? found->second : QueryMatch::MatchNone);
  }
  co_return out;
}

Task<StoreResult<QueryAnswer>> MemoryStore::query(PartitionId partition, AddressWithId address, QueryMatch mode) {
  ++queries;
  if (fail_queries) co_return std::unexpected(store_error("query failed"));
  auto found = lookup(partition, address, mode);
  // An absent entry is a successful, default answer. Only fail_queries makes this call return an
  // error.
  if (!found) co_return QueryAnswer{};
  Fragment header = found->first.header;
  // Worked out from the entry at hand and set on a copy of the header; the stored header does not
  // change.
  if (found->first.payload) header.flags |= FRAGMENT_FLAG_LOCAL_PAYLOAD;
  co_return QueryAnswer{header, found->second};
}

StoreResult<StoredFragment> MemoryStore::answer_get(const PartitionId& partition, const AddressWithId& address,
                                                    QueryMatch mode) const {
  auto found = lookup(partition, address, mode);
  if (!found) return std::unexpected(address_not_found(address));
  // An entry may hold a header without a payload. That gets an error of its own, so a caller can
  // tell it from an address that is not there at all.
  if (!found->first.payload) return std::unexpected(payload_not_found(address.address));
  return StoredFragment{found->first.header, *found->first.payload};
}

Task<StoreResult<StoredFragment>> MemoryStore::get(PartitionId partition, AddressWithId address, QueryMatch mode) {
  ++gets;
  if (fail_gets) co_return std::unexpected(store_error("read failed"));
  // Counts down once per call: with 2 set, the calls see 2 and 1 and are refused, and the third
  // sees 0 and is answered. Later calls push the counter below zero, which refuses nothing. While
  // fail_gets is set this line is not reached, so the count is kept.
  if (overloaded_gets.fetch_sub(1) > 0) co_return std::unexpected(slow_down_error());
  co_return answer_get(partition, address, mode);
}

Task<std::vector<StoreResult<StoredFragment>>> MemoryStore::get_batch(PartitionId partition,
                                                                      std::vector<AddressWithId> addresses,
                                                                      QueryMatch mode) {
  std::vector<StoreResult<StoredFragment>> answers;
  // A failure takes up one place in the answers and does not end the batch, so answers[i] belongs
  // to addresses[i]. The overload counter is spent per address: with 1 set, the first address is
  // refused and the next is answered.
  for (const AddressWithId& address : addresses) {
    ++batched_gets;
    if (fail_gets) {
      answers.push_back(std::unexpected(store_error("read failed")));
    } else if (overloaded_gets.fetch_sub(1) > 0) {
      answers.push_back(std::unexpected(slow_down_error()));
    } else {
      answers.push_back(answer_get(partition, address, mode));
    }
  }
  co_return answers;
}

Task<StoreResult<void>> MemoryStore::put(PartitionId partition, AddressWithId address, Fragment header,
                                         std::optional<std::span<const uint8_t>> payload, bool force) {
  // Counted before the checks, so refused puts show up in the number as well.
  ++puts;
  if (overloaded_puts.fetch_sub(1) > 0) co_return std::unexpected(slow_down_error());
  if (fail_puts) co_return std::unexpected(store_error("disk full"));
  if (payload && payload->size() != header.size_payload) co_return std::unexpected(store_error("payload length mismatch"));
  std::lock_guard lock(mutex_);
  // Creates an empty entry for a new key, whose flags then contribute nothing to `kept`.
  Entry& entry = entries_[key_of(partition, address)];
  // The remote flag survives a later put whose header lacks it; the other flags are taken from the
  // new header.
  uint32_t kept = entry.header.flags & FRAGMENT_FLAG_REMOTE;
  entry.header = header;
  entry.header.flags |= kept;
  // A put without a payload replaces the header but leaves bytes stored earlier in place.
  if (payload) entry.payload = std::vector<uint8_t>(payload->begin(), payload->end());
  // Not kept in the entry, since `query` derives the flag from whether there is a payload.
  entry.header.flags &= ~FRAGMENT_FLAG_LOCAL_PAYLOAD;
  co_return StoreResult<void>{};
}

void MemoryStore::insert(const PartitionId& partition, const AddressWithId& address, Entry entry) {
  std::lock_guard lock(mutex_);
  // Replaces header and payload as given, without the flag handling of `put`, so a test can set up
  // the exact state it wants.
  entries_[key_of(partition, address)] = std::move(entry);
}

std::optional<MemoryStore::Entry> MemoryStore::entry(const PartitionId& partition, const AddressWithId& address) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key_of(partition, address));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

size_t MemoryStore::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Lists entries in key order, by partition, then address bytes, then id. The partition is not part
// of the result, so one address held in two partitions appears twice.
std::vector<std::pair<AddressWithId, MemoryStore::Entry>> MemoryStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<AddressWithId, Entry>> out;
  for (const auto& [key, entry] : entries_) {
    AddressWithId address;
    address.address.bytes = key.second.first;
    address.id.bytes = key.second.second;
    out.emplace_back(address, entry);
  }
  return out;
}

// Hands out failures in the order they were listed and drops each one once used; an empty list
// means the request goes ahead. The lock is released on return, which matters because callers then
// take the same non-recursive mutex in `fragment` or `insert`.
std::optional<error_set::ErrorKind> MemoryRemote::next_failure(std::vector<error_set::ErrorKind>& failures) {
  std::lock_guard lock(mutex_);
  if (failures.empty()) return std::nullopt;
  error_set::ErrorKind kind = failures.front();
  failures.erase(failures.begin());
  return kind;
}

Task<TransportResult<StorageSession>> MemoryRemote::get_or_populate_session() {
  // shared_from_this needs the object to be owned by a shared_ptr already and throws otherwise, so
  // tests create it with make_shared.
  co_return StorageSession{std::static_pointer_cast<StorageClient>(shared_from_this()), 7};
}

Task<TransportResult<RemoteFragment>> MemoryRemote::get(uint32_t, AddressWithId address) {
  ++gets;
  if (auto failure = next_failure(get_failures)) {
    co_return std::unexpected(transport_failure(*failure));
  }
  auto found = fragment(address);
  if (!found) co_return std::unexpected(transport_failure(error_set::ErrorKind::NotFound));
  co_return *found;
}

Task<TransportResult<RemoteFragment>> MemoryRemote::get_alternate(uint32_t session_id, AddressWithId address) {
  ++alternate_gets;
  // Goes through `get`, so an alternate read raises both counters and uses up an entry of
  // get_failures.
  co_return co_await get(session_id, address);
}

Task<TransportResult<void>> MemoryRemote::put(uint32_t, AddressWithId address, Fragment header, SharedBytes payload) {
  ++puts;
  // Checked before the insert, so a put that fails leaves the fragment map as it was.
  if (auto failure = next_failure(put_failures)) {
    co_return std::unexpected(transport_failure(*failure));
  }
  insert(address, header, std::vector<uint8_t>(payload.data(), payload.data() + payload.size()));
  co_return TransportResult<void>{};
}

Task<TransportResult<VerifyResult>> MemoryRemote::verify(uint32_t, AddressWithId address, bool) {
  ++verifies;
  if (heal_answer == 1 && healed_payload) {
    std::lock_guard lock(mutex_);
    auto it = fragments_.find({address.address.bytes, address.id.bytes});
    // Healing swaps the payload only; the header stays. An address that is not held gets no new
    // entry.
    if (it != fragments_.end()) it->second.second = *healed_payload;
  }
  co_return VerifyResult{true, heal_answer};
}

Task<TransportResult<std::vector<uint8_t>>> MemoryRemote::query(uint32_t, std::vector<AddressWithId> addresses) {
  std::vector<uint8_t> answer;
  {
    // The inner block ends the lock before the coroutine returns its answer.
    std::lock_guard lock(mutex_);
    for (const AddressWithId& address : addresses) {
      answer.push_back(fragments_.contains({address.address.bytes, address.id.bytes}) ? 0 : 1);
    }
  }
  co_return answer;
}

void MemoryRemote::insert(const AddressWithId& address, Fragment header, std::vector<uint8_t> payload) {
  std::lock_guard lock(mutex_);
  fragments_[{address.address.bytes, address.id.bytes}] = {header, std::move(payload)};
}

std::optional<RemoteFragment> MemoryRemote::fragment(const AddressWithId& address) const {
  std::lock_guard lock(mutex_);
  auto it = fragments_.find({address.address.bytes, address.id.bytes});
  if (it == fragments_.end()) return std::nullopt;
  // The bytes are copied while the lock is held, so a later put or healing does not change a
  // fragment already handed out.
  return RemoteFragment{it->second.first, SharedBytes::copy_of(it->second.second)};
}

}  // namespace vesk::storage::testing
