// Content addresses as the fragment engine uses them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vesk::storage {

struct Address {
  std::array<uint8_t, 32> bytes{};
  bool is_zero() const {
    for (uint8_t b : bytes) if (b != 0) return false;
    return true;
  }
  friend bool operator==(const Address&, const Address&) = default;
};

using PartitionId = std::array<uint8_t, 16>;

struct AddressWithId {
  Address address;
  std::array<uint8_t, 16> id{};
  friend bool operator==(const AddressWithId&, const AddressWithId&) = default;
};

std::string to_hex(const Address& address);
std::string to_hex(const AddressWithId& address);

}  // namespace vesk::storage
