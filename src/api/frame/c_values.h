// Conversions between the ids and addresses of the C records and the library's own: plain byte
// copies, as both sides hold the same bytes in the same order. Pure.
#pragma once

#include <cstring>

#include "base/types/typed_bytes.h"
#include "storage/fragment/address.h"
#include "vesk/common.h"

namespace vesk::api {

inline base::Id16 id16_of(const VeskId& id) {
  base::Id16 out;
  std::memcpy(out.bytes.data(), id.bytes, out.bytes.size());
  return out;
}

inline storage::PartitionId partition_of(const VeskId& id) {
  storage::PartitionId partition;
  std::memcpy(partition.data(), id.bytes, partition.size());
  return partition;
}

inline base::Address address_of(const VeskAddress& address) {
  base::Address out;
  std::memcpy(out.bytes.data(), address.bytes, out.bytes.size());
  return out;
}

inline base::AddressWithId address_of(const VeskAddressWithId& address) {
  return base::AddressWithId{address_of(address.address), id16_of(address.id)};
}

inline VeskId c_id_of(const base::Id16& id) {
  VeskId out;
  std::memcpy(out.bytes, id.bytes.data(), sizeof out.bytes);
  return out;
}

inline VeskAddress c_address_of(const base::Address& address) {
  VeskAddress out;
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

inline VeskAddressWithId c_address_of(const base::AddressWithId& address) {
  VeskAddressWithId out;
  std::memcpy(&out, &address, sizeof out);
  return out;
}

}  // namespace vesk::api
