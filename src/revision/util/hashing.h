// Hash values the engine uses as identities: the case-insensitive 64-bit name hash stored in every
// node record, the plain 64-bit hash of bytes, and 32-byte key addresses made of several parts.
// Pure functions, safe from any thread. Stored data depends on these values: never change them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::revision {

using KeyAddress = std::array<uint8_t, 32>;

// XXH3-64 (seed 0) of the full Unicode lower-case form of `name`.
uint64_t hash_name_casefolded(std::string_view name);
// XXH3-64 (seed 0) of the bytes themselves.
uint64_t hash_bytes_xxh3(std::span<const uint8_t> bytes);
uint64_t hash_bytes_xxh3(std::string_view bytes);

// BLAKE3-256 of the parts fed one after another with nothing between them: the split into parts
// does not enter the value.
KeyAddress hash_two_parts(std::span<const uint8_t> a, std::span<const uint8_t> b);
KeyAddress hash_three_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                            std::span<const uint8_t> c);
KeyAddress hash_four_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                           std::span<const uint8_t> c, std::span<const uint8_t> d);

}  // namespace vesk::revision
