#include "revision/util/hashing.h"

#include <blake3.h>
#include <xxhash.h>

#include <initializer_list>
#include <string>

#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

KeyAddress blake3_of(std::initializer_list<std::span<const uint8_t>> parts) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (auto part : parts) blake3_hasher_update(&hasher, part.data(), part.size());
  KeyAddress out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace

uint64_t hash_name_casefolded(std::string_view name) {
  std::string lower = to_lower_case(name);
  return XXH3_64bits(lower.data(), lower.size());
}

uint64_t hash_bytes_xxh3(std::span<const uint8_t> bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

uint64_t hash_bytes_xxh3(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

KeyAddress hash_two_parts(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return blake3_of({a, b});
}

KeyAddress hash_three_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                            std::span<const uint8_t> c) {
  return blake3_of({a, b, c});
}

KeyAddress hash_four_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                           std::span<const uint8_t> c, std::span<const uint8_t> d) {
  return blake3_of({a, b, c, d});
}

}  // namespace vesk::revision
