// Test doubles of the content store's neighbours: an in-memory immutable store that counts its calls
// and can be told to fail, a remote storage service held in memory, and a helper that runs a task
// on a small worker pool and waits for it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/runtime/runtime.h"
#include "storage/immutable_store.h"
#include "storage/storage_client.h"
#include "storage/support/error_values.h"

namespace vesk::storage::testing {

template <class T>
T run_task(Task<T> task) {
  return base::block_on(std::move(task));
}

inline PartitionId partition_of(uint8_t value) {
  PartitionId partition{};
  partition.fill(value);
  return partition;
}

class MemoryStore : public ImmutableStore {
 public:
  struct Entry {
    Fragment header;
    std::optional<std::vector<uint8_t>> payload;
  };

  StoreTypeId type_id() const override { return {}; }
  bool is_local() const override { return true; }
  bool optional_feature() const override { return false; }

  Task<StoreResult<QueryMatch>> query_match(PartitionId partition, AddressWithId address, QueryMatch mode) override;
  Task<StoreResult<std::vector<QueryMatch>>> query_batch(PartitionId partition, std::vector<AddressWithId> addresses,
                                                         QueryMatch mode) override;
  Task<StoreResult<QueryAnswer>> query(PartitionId partition, AddressWithId address, QueryMatch mode) override;
  Task<StoreResult<StoredFragment>> get(PartitionId partition, AddressWithId address, QueryMatch mode) override;
  // Answers each address as `get` does, counting them in `batched_gets` instead of `gets`.
  Task<std::vector<StoreResult<StoredFragment>>> get_batch(PartitionId partition, std::vector<AddressWithId> addresses,
                                                           QueryMatch mode) override;
  Task<StoreResult<void>> put(PartitionId partition, AddressWithId address, Fragment header,
                              std::optional<std::span<const uint8_t>> payload, bool force) override;
  Task<StoreResult<void>> flush(bool) override { co_return StoreResult<void>{}; }
  Task<StoreResult<uint64_t>> total_size() override { co_return entry_count(); }
  Task<StoreResult<void>> shutdown() override { co_return StoreResult<void>{}; }

  // Direct access for the tests.
  void insert(const PartitionId& partition, const AddressWithId& address, Entry entry);
  std::optional<Entry> entry(const PartitionId& partition, const AddressWithId& address) const;
  size_t entry_count() const;
  std::vector<std::pair<AddressWithId, Entry>> entries() const;

  std::atomic<int> puts{0};
  std::atomic<int> gets{0};
  std::atomic<int> batched_gets{0};
  std::atomic<int> queries{0};
  std::atomic<bool> fail_puts{false};
  std::atomic<bool> fail_queries{false};
  std::atomic<bool> fail_gets{false};  // every get fails as a store that cannot be read
  // Gets and puts answered with `SlowDown` before the store answers normally.
  std::atomic<int> overloaded_gets{0};
  std::atomic<int> overloaded_puts{0};

 private:
  using Key = std::pair<PartitionId, std::pair<std::array<uint8_t, 32>, std::array<uint8_t, 16>>>;
  static Key key_of(const PartitionId& partition, const AddressWithId& address) {
    return {partition, {address.address.bytes, address.id.bytes}};
  }
  std::optional<std::pair<Entry, QueryMatch>> lookup(const PartitionId& partition, const AddressWithId& address,
                                                     QueryMatch mode) const;
  StoreResult<StoredFragment> answer_get(const PartitionId& partition, const AddressWithId& address,
                                         QueryMatch mode) const;

  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

// A remote storage service in memory: fragments by address with id, with scripted failures.
class MemoryRemote : public RemoteSessionSource, public StorageClient, public std::enable_shared_from_this<MemoryRemote> {
 public:
  Task<TransportResult<StorageSession>> get_or_populate_session() override;
  void reset_session() override { ++resets; }

  Task<TransportResult<RemoteFragment>> get(uint32_t session_id, AddressWithId address) override;
  Task<TransportResult<RemoteFragment>> get_alternate(uint32_t session_id, AddressWithId address) override;
  Task<TransportResult<void>> put(uint32_t session_id, AddressWithId address, Fragment header,
                                  SharedBytes payload) override;
  Task<TransportResult<VerifyResult>> verify(uint32_t session_id, AddressWithId address, bool heal) override;
  // One answer per address: 1 for an address the service lacks, 0 for one it holds.
  Task<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id, std::vector<AddressWithId> addresses) override;

  void insert(const AddressWithId& address, Fragment header, std::vector<uint8_t> payload);
  std::optional<RemoteFragment> fragment(const AddressWithId& address) const;

  // Failures handed out, one per request, before the service answers normally.
  std::vector<error_set::ErrorKind> get_failures;
  std::vector<error_set::ErrorKind> put_failures;
  // What verify answers; healing replaces the stored payload with `healed_payload` when set.
  uint8_t heal_answer = 1;
  std::optional<std::vector<uint8_t>> healed_payload;

  std::atomic<int> gets{0};
  std::atomic<int> batched_gets{0};
  std::atomic<int> alternate_gets{0};
  std::atomic<int> puts{0};
  std::atomic<int> verifies{0};
  std::atomic<int> resets{0};

 private:
  std::optional<error_set::ErrorKind> next_failure(std::vector<error_set::ErrorKind>& failures);

  mutable std::mutex mutex_;
  std::map<std::pair<std::array<uint8_t, 32>, std::array<uint8_t, 16>>, std::pair<Fragment, std::vector<uint8_t>>>
      fragments_;
};

}  // namespace vesk::storage::testing
