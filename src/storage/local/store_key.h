// The byte values that key the local stores: 32-byte content addresses, addresses with a 16-byte id,
// 16-byte partitions, and the fragment header stored with each entry. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#if __has_include("storage/fragment/address.h")
#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"
#else
namespace vesk::storage {

struct Address {
  std::array<uint8_t, 32> bytes{};
  friend bool operator==(const Address&, const Address&) = default;
};

using PartitionId = std::array<uint8_t, 16>;

struct AddressWithId {
  Address address;
  std::array<uint8_t, 16> id{};
  friend bool operator==(const AddressWithId&, const AddressWithId&) = default;
};

struct Fragment {
  uint32_t flags = 0;
  uint32_t size_payload = 0;
  uint64_t size_content = 0;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

inline constexpr uint64_t FRAGMENT_SIZE_THRESHOLD = 0x40000;

}  // namespace vesk::storage
#endif

namespace vesk::storage {

std::string hex_of(const uint8_t* bytes, size_t size);

template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& bytes) {
  return hex_of(bytes.data(), N);
}

inline std::string hex_of(const Address& address) { return hex_of(address.bytes); }

// "<64 hex digits>-<32 hex digits>".
inline std::string hex_of(const AddressWithId& address) {
  return hex_of(address.address) + "-" + hex_of(address.id);
}

}  // namespace vesk::storage
