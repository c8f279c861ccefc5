#include "revision/util/hashing.h"

#include <blake3.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "base/utf8.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr size_t kStackLoweredName = 256;

base::Address blake3_of(std::initializer_list<std::span<const uint8_t>> parts) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (auto part : parts) blake3_hasher_update(&hasher, part.data(), part.size());
  base::Address out{};
  blake3_hasher_finalize(&hasher, out.bytes.data(), out.bytes.size());
  return out;
}

}  // namespace

uint64_t hash_name_casefolded(std::string_view name) {
  // A file name is at most a few hundred bytes, mostly ASCII: lowered on the stack, with no text
  // allocated for each name of a listing.
  std::array<char, kStackLoweredName> lowered;
  if (name.size() <= lowered.size() && base::is_ascii(name)) {
    std::transform(name.begin(), name.end(), lowered.begin(), ascii_lower);
    return XXH3_64bits(lowered.data(), name.size());
  }
  std::string lower = to_lower_case(name);
  return XXH3_64bits(lower.data(), lower.size());
}

uint64_t hash_bytes_xxh3(std::span<const uint8_t> bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

uint64_t hash_bytes_xxh3(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

base::Address hash_two_parts(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return blake3_of({a, b});
}

base::Address hash_three_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                            std::span<const uint8_t> c) {
  return blake3_of({a, b, c});
}

base::Address hash_four_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                           std::span<const uint8_t> c, std::span<const uint8_t> d) {
  return blake3_of({a, b, c, d});
}

}  // namespace vesk::revision
