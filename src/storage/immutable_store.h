// The content store as every caller sees it: fragments (header and payload) kept under a partition and
// an address with id, looked up by how much of that key must match. Implementations are shared by
// reference and safe to call from any number of tasks at once.
#pragma once

#include <asio/awaitable.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "storage/local/local_store_error.h"
#include "storage/local/maintenance_progress.h"
#include "storage/local/store_key.h"
#include "storage/obliterate_counts.h"

namespace vesk::storage {

// How far a lookup matched, or how far a caller wants it to match (`MatchNone` is refused as a mode).
enum class QueryMatch : uint32_t {
  MatchNone = 0,
  MatchHash = 1,       // the content address
  MatchPartition = 2,  // the content address and the partition
  MatchFull = 3,       // the content address, the partition and the id
};

// State bits of an entry beside the fragment header's own flags.
inline constexpr uint32_t kEntryTombstone = 0x100;
inline constexpr uint32_t kEntryRemoteHeld = 0x40000;
inline constexpr uint32_t kEntryStateBit80000 = 0x80000;
inline constexpr uint32_t kEntryPayloadLocal = 0x100000;
inline constexpr uint32_t kEntryReduceFlags = 0x200000;

struct QueryAnswer {
  Fragment header;
  QueryMatch match = QueryMatch::MatchNone;
};

struct StoredFragment {
  Fragment header;
  std::vector<uint8_t> payload;
};

using StoreTypeId = std::array<uint8_t, 16>;

class ImmutableStore {
 public:
  virtual ~ImmutableStore() = default;

  virtual StoreTypeId type_id() const = 0;
  virtual bool is_local() const = 0;
  virtual bool optional_feature() const = 0;

  virtual asio::awaitable<StoreResult<QueryMatch>> query_match(PartitionId partition, AddressWithId address,
                                                               QueryMatch mode) = 0;
  // One answer per address, in order; the first failure ends the batch.
  virtual asio::awaitable<StoreResult<std::vector<QueryMatch>>> query_batch(
      PartitionId partition, std::vector<AddressWithId> addresses, QueryMatch mode) = 0;
  virtual asio::awaitable<StoreResult<QueryAnswer>> query(PartitionId partition, AddressWithId address,
                                                          QueryMatch mode) = 0;
  // The answer `query` would give, when the store can give it at once without waiting for a lock,
  // a file or the network; nothing otherwise, and the caller then awaits `query`.
  virtual std::optional<StoreResult<QueryAnswer>> query_at_hand(const PartitionId&, const AddressWithId&,
                                                                QueryMatch) {
    return std::nullopt;
  }
  // Fails with `AddressNotFound` unless the lookup reaches `mode` exactly, and with `PayloadNotFound`
  // for an entry whose payload is not held.
  virtual asio::awaitable<StoreResult<StoredFragment>> get(PartitionId partition, AddressWithId address,
                                                           QueryMatch mode) = 0;
  // What `get` answers for each address, in order, each answer on its own; a store that can serves
  // them in one step. This one awaits `get` for each.
  virtual asio::awaitable<std::vector<StoreResult<StoredFragment>>> get_batch(PartitionId partition,
                                                                             std::vector<AddressWithId> addresses,
                                                                             QueryMatch mode) {
    std::vector<StoreResult<StoredFragment>> answers;
    answers.reserve(addresses.size());
    for (const AddressWithId& address : addresses) {
      StoreResult<StoredFragment> answer = co_await get(partition, address, mode);
      answers.push_back(std::move(answer));
    }
    co_return answers;
  }
  // Stores one fragment. `payload`, when given, must stay valid until the returned task completes.
  virtual asio::awaitable<StoreResult<void>> put(PartitionId partition, AddressWithId address, Fragment header,
                                                 std::optional<std::span<const uint8_t>> payload,
                                                 bool force) = 0;
  // Persists every change made so far; with `sync` durably.
  virtual asio::awaitable<StoreResult<void>> flush(bool sync) = 0;
  // The number of index records in memory.
  virtual asio::awaitable<StoreResult<uint64_t>> total_size() = 0;
  virtual asio::awaitable<StoreResult<void>> shutdown() = 0;

  // --- Obliterating, verifying and copying entries ------------------------------------------------
  // Makes the entry unreadable (a tombstone) and zeroes its payload when nothing else refers to it;
  // a fragment list takes every fragment it lists with it.
  virtual asio::awaitable<StoreResult<void>> obliterate(PartitionId partition, AddressWithId address,
                                                        std::shared_ptr<ObliterateCounts> counts) {
    co_return std::unexpected(not_supported_error("obliterate"));
  }
  // Checks every held payload against its address; with `heal` forgets the damaged ones. Findings go
  // to the log.
  virtual asio::awaitable<StoreResult<void>> verify(bool heal) {
    co_return std::unexpected(not_supported_error("verify"));
  }
  // Makes content held under (`partition`, `address`) available under the target partition and id,
  // sharing its payload; `remote_held` marks the new entry as also held by the remote.
  virtual asio::awaitable<StoreResult<void>> copy(PartitionId partition, AddressWithId address,
                                                  PartitionId target_partition, base::Id16 target_id,
                                                  bool remote_held) {
    co_return std::unexpected(not_supported_error("copy"));
  }
  // --- end of obliterating, verifying and copying entries -----------------------------------------

  // ---- Store maintenance. A store with nothing to maintain keeps these answers. ----
  // Drops the least recently used records beyond `max_capacity`; never fails.
  virtual asio::awaitable<StoreResult<void>> evict(uint64_t max_capacity,
                                                   std::shared_ptr<MaintenanceProgress> progress) {
    co_return StoreResult<void>{};
  }
  // One step of pack-file compaction from `resume` (the next group); the group to go on with when
  // groups remain, nothing when the run is done.
  virtual asio::awaitable<StoreResult<std::optional<uint64_t>>> compact(
      uint64_t max_size, std::optional<uint64_t> resume, bool durable, std::shared_ptr<MaintenanceProgress> progress) {
    co_return std::optional<uint64_t>{};
  }
  // Where an interrupted compaction run goes on, when one was interrupted.
  virtual asio::awaitable<std::optional<uint64_t>> compaction_resume_point() { co_return std::nullopt; }
  // True when every bucket of the store could be read-locked within `timeout`.
  virtual asio::awaitable<StoreResult<bool>> run_per_bucket_tasks(std::chrono::milliseconds timeout) {
    co_return true;
  }
  // ---- End of store maintenance. ----
};

}  // namespace vesk::storage
