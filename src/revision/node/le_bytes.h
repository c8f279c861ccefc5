// Little-endian integers inside byte buffers: every stored format of a revision state keeps its
// integers this way, whatever the host. Pure helpers, safe from any thread. Each moves the whole
// integer at once (one access the compiler folds to a single load or store), swapping its bytes
// only on a big-endian host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::revision {

namespace detail {

template <class T>
T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

template <class T>
void store_le(uint8_t* p, T value) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof value);
}

}  // namespace detail

inline uint16_t load_u16(const uint8_t* p) { return detail::load_le<uint16_t>(p); }
inline uint32_t load_u32(const uint8_t* p) { return detail::load_le<uint32_t>(p); }
inline uint64_t load_u64(const uint8_t* p) { return detail::load_le<uint64_t>(p); }

inline void store_u16(uint8_t* p, uint16_t v) { detail::store_le(p, v); }
inline void store_u32(uint8_t* p, uint32_t v) { detail::store_le(p, v); }
inline void store_u64(uint8_t* p, uint64_t v) { detail::store_le(p, v); }

}  // namespace vesk::revision
