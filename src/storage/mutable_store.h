// The updatable key-value store as every caller sees it: 32-byte values under (partition id, 32-byte
// key hash, key type), with compare-and-swap. An all-zero value stands for a deleted one. Shared by
// reference and safe to call from any number of tasks at once.
#pragma once

#include <asio/awaitable.hpp>
#include <array>
#include <cstdint>
#include <vector>

#include "base/runtime/channel.h"
#include "storage/local/local_store_error.h"
#include "storage/local/store_key.h"

namespace vesk::storage {

// The key type of a mutable value; the local store keeps only its low byte, in byte 2 of the key.
enum class StorePartition : uint32_t {
  Untyped = 0,
  BranchMetadata = 1,
  BranchId = 2,
  BranchLatestPointer = 3,
  RepositoryMetadata = 4,
  RepositoryId = 5,
  Instance = 6,
};

using KeyHash = std::array<uint8_t, 32>;
using MutableValue = std::array<uint8_t, 32>;

struct MutableListItem {
  KeyHash key;  // the stored key: the key hash with byte 2 replaced by the key type
  MutableValue value;
  friend bool operator==(const MutableListItem&, const MutableListItem&) = default;
};

// The receiving end of a listing: entries arrive one by one as the store reads them, in no set order
// across groups, and the stream ends once every group has been read. A group that cannot be read
// sends its failure instead of its entries. Dropping the receiver stops the listing.
using MutableListing = base::Receiver<StoreResult<MutableListItem>>;
using MutableListSender = base::Sender<StoreResult<MutableListItem>>;

class MutableStore {
 public:
  virtual ~MutableStore() = default;

  // Fails with `AddressNotFound` for a missing or deleted key.
  virtual asio::awaitable<StoreResult<MutableValue>> get(PartitionId partition, KeyHash key,
                                                         uint32_t key_type) = 0;
  virtual asio::awaitable<StoreResult<void>> store(PartitionId partition, KeyHash key, uint32_t key_type,
                                                   MutableValue value) = 0;
  // Sets `value` when the current value is `expected`; returns the value held before (zero if none).
  virtual asio::awaitable<StoreResult<MutableValue>> compare_and_swap(PartitionId partition, KeyHash key,
                                                                      MutableValue expected, MutableValue value,
                                                                      uint32_t key_type) = 0;
  // Streams the entries of `key_type` (none for 0) of `partition`, or of every partition when it is
  // all zero; fails only when the listing cannot start.
  virtual asio::awaitable<StoreResult<MutableListing>> list(PartitionId partition, uint32_t key_type) = 0;
  virtual asio::awaitable<StoreResult<void>> flush(bool sync) = 0;
};

}  // namespace vesk::storage
