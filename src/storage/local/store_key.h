// The byte values that key the local stores: 32-byte content addresses, addresses with a 16-byte id,
// 16-byte partitions, and the fragment header stored with each entry. Plain values.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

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

// Whether two byte arrays of whole words are equal, compared a word at a time in registers: on a
// lookup's path, where the keys mostly are equal, the library call an array comparison makes costs
// more than the comparison itself.
template <size_t N>
inline bool same_bytes(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b) {
  static_assert(N % sizeof(uint64_t) == 0);
  uint64_t differ = 0;
  for (size_t at = 0; at < N; at += sizeof(uint64_t)) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    differ |= x ^ y;
  }
  return differ == 0;
}

// A bucket's key column: the leading word of each entry's key in index order, kept beside the index
// of entry numbers so that a search reads an entry only where the words tie. It stands for the keys
// only while it is as long as the index. `key_of(number)` gives the bytes of an entry's key.
template <class KeyOf>
std::vector<uint64_t> key_column(std::span<const uint32_t> index, KeyOf key_of) {
  std::vector<uint64_t> column;
  column.reserve(index.size());
  for (uint32_t number : index) column.push_back(leading_key_word(key_of(number)));
  return column;
}

// Whether `column` stands for the keys of `index`: a column left empty by a bucket put together
// without one does not, and its searches read the entries themselves.
inline bool column_stands_for(const std::vector<uint64_t>& column, const std::vector<uint32_t>& index) {
  return column.size() == index.size();
}

// Makes room in a full bucket vector for one more element by a quarter of its size instead of the
// doubling of `push_back`: a store holds every bucket of its index in memory, and after a group has
// grown each of its vectors is exactly full, so doubling would leave about half of them unused.
template <class Vector>
void make_room_for_one(Vector& vector) {
  if (vector.size() < vector.capacity()) return;
  vector.reserve(vector.size() + vector.size() / 4 + 16);
}

// Puts entry `number`, whose key starts at `key`, at position `at` of the index, and its leading word
// into the column while the column stands for the index.
inline void insert_into_index(std::vector<uint32_t>& index, std::vector<uint64_t>& column, size_t at, uint32_t number,
                              const uint8_t* key) {
  const bool keyed = column_stands_for(column, index);
  make_room_for_one(index);
  index.insert(index.begin() + static_cast<std::ptrdiff_t>(at), number);
  if (!keyed) return;
  make_room_for_one(column);
  column.insert(column.begin() + static_cast<std::ptrdiff_t>(at), leading_key_word(key));
}

}  // namespace vesk::storage
