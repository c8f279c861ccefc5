// Hash values the engine uses as identities: the case-insensitive 64-bit name hash stored in every
// node record, the plain 64-bit hash of bytes, and 32-byte key addresses made of several parts.
// Pure functions, safe from any thread. Stored data depends on these values: never change them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/util/short_message_hashes.h"

namespace vesk::revision {

// XXH3-64 (seed 0) of the full Unicode lower-case form of `name`.
uint64_t hash_name_casefolded(std::string_view name);
// XXH3-64 (seed 0) of the bytes themselves.
uint64_t hash_bytes_xxh3(std::span<const uint8_t> bytes);
uint64_t hash_bytes_xxh3(std::string_view bytes);

// BLAKE3-256 of the parts fed one after another with nothing between them: the split into parts
// does not enter the value.
base::Address hash_two_parts(std::span<const uint8_t> a, std::span<const uint8_t> b);
base::Address hash_three_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                            std::span<const uint8_t> c);
base::Address hash_four_parts(std::span<const uint8_t> a, std::span<const uint8_t> b,
                           std::span<const uint8_t> c, std::span<const uint8_t> d);

// A leading part that many hashed messages share, laid out once, so that each message pays for the
// layout of its own tail alone: `hash_with(tail)` is the BLAKE3-256 of the parts and then the tail.
class HashPrefix {
 public:
  explicit HashPrefix(std::initializer_list<std::span<const uint8_t>> parts);
  base::Address hash_with(std::span<const uint8_t> tail) const;

 private:
  std::span<const uint8_t> bytes() const;

  size_t size_ = 0;
  ShortMessage laid_out_{};      // the prefix when it fits, zero past its end
  std::vector<uint8_t> longer_;  // the prefix when it does not

  friend class PrefixHashBatch;
};

// Many messages that begin with one prefix, hashed together: `add(tail)` notes the message of the
// prefix and then `tail` (whose bytes may change after the call), and `finish` appends to `out` the
// value `hash_with` gives each, in the order they were added. The messages of up to two blocks are
// hashed several at once where the processor can.
class PrefixHashBatch {
 public:
  explicit PrefixHashBatch(HashPrefix prefix) : prefix_(std::move(prefix)) {}

  void reserve(size_t count);
  void add(std::span<const uint8_t> tail);
  void add(std::string_view tail);
  void finish(std::vector<base::Address>& out) const;

 private:
  HashPrefix prefix_;
  std::vector<ShortMessage> short_;  // the messages of up to two blocks, laid out, in order
  std::vector<uint8_t> sizes_;
  std::vector<std::pair<size_t, base::Address>> longer_;  // where each longer message stands, its value
};

}  // namespace vesk::revision
