// The process-wide tables of fragment puts and of remote fetches in progress, keyed by partition and
// address with id, through which concurrent writers (and readers) of one fragment find each other.
// Registering either makes the caller the writer (or fetcher) of the key or hands it the running
// one's completion signal. Thread-safe; no lock is held while anyone waits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include "storage/concurrency/async.h"
#include "storage/fragment/address.h"

namespace vesk::storage {

using FragmentKey = std::array<uint8_t, 64>;

FragmentKey fragment_key(const PartitionId& partition, const AddressWithId& address);

struct Registered {
  FragmentKey key;
};
struct InFlight {
  std::shared_ptr<Signal> done;
};
using InflightRegistration = std::variant<Registered, InFlight>;

InflightRegistration register_inflight_put(const PartitionId& partition, const AddressWithId& address);
// Removes the key's entry and fires its signal; a missing key does nothing.
void finish_inflight_put(const FragmentKey& key);
// The signal of a running put of the key, if any.
std::shared_ptr<Signal> find_inflight_put(const PartitionId& partition, const AddressWithId& address);

// A remote fetch of a fragment into the local store, from its registration until the fetched copy is
// stored or the fetch has given up: readers that miss the fragment meanwhile wait for it instead of
// asking the server again. The entry is removed, and its waiters woken, when the claim ends.
class FetchClaim {
 public:
  FetchClaim() = default;
  explicit FetchClaim(const FragmentKey& key) : key_(key), held_(true) {}
  FetchClaim(FetchClaim&& other) noexcept : key_(other.key_), held_(std::exchange(other.held_, false)) {}
  FetchClaim& operator=(FetchClaim&& other) noexcept;
  FetchClaim(const FetchClaim&) = delete;
  FetchClaim& operator=(const FetchClaim&) = delete;
  ~FetchClaim() { release(); }
  void release();

 private:
  FragmentKey key_{};
  bool held_ = false;
};

// The claim of a fetch of the key, or the signal of the fetch already running.
std::variant<FetchClaim, InFlight> register_inflight_fetch(const PartitionId& partition, const AddressWithId& address);
// The signal of a running fetch of the key, if any.
std::shared_ptr<Signal> find_inflight_fetch(const PartitionId& partition, const AddressWithId& address);

}  // namespace vesk::storage
