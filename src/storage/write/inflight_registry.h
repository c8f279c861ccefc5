// The process-wide table of fragment puts in progress, keyed by partition and address with id, through
// which concurrent writers (and readers) of one fragment find each other. Registering either makes
// the caller the writer of the key or hands it the running put's completion signal. Thread-safe;
// no lock is held while anyone waits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

}  // namespace vesk::storage
