// The byte values that key the local stores: 32-byte content addresses, addresses with a 16-byte id,
// 16-byte partitions, and the fragment header stored with each entry. Plain values.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"

namespace vesk::storage {

std::string hex_of(const uint8_t* bytes, size_t size);

template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& bytes) {
  return hex_of(bytes.data(), N);
}

inline std::string hex_of(const Address& address) { return base::address32_to_hex_string(address); }

// "<64 hex digits>-<32 hex digits>".
inline std::string hex_of(const AddressWithId& address) { return base::address_with_id_to_string(address); }

// The first eight bytes of a key as one big-endian number: two keys whose leading words differ are
// ordered as these numbers are. The stores' keys are hashes, so the leading word decides nearly every
// comparison of a bucket search.
inline uint64_t leading_key_word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return std::byteswap(word);
}

}  // namespace vesk::storage
