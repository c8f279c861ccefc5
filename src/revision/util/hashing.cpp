#include "revision/util/hashing.h"

#include <blake3.h>
// The library's own compression and constants, on which its hasher is built.
extern "C" {
#include <blake3_impl.h>
}
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/utf8.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr size_t kStackLoweredName = 256;

// A key of at most one block (64 bytes), the size of nearly every key: hashed by the library's
// compression of that block as the chunk's start, end and root, which is the whole of BLAKE3 for such
// a message. The library's hasher gives the same bytes, but setting it up and finishing it for each
// key costs about as much again. Its portable compression is the one used: on one block it is faster
// than its vector forms, which pay off only on many blocks or many inputs at once.
base::Address blake3_of_one_block(const std::array<uint8_t, BLAKE3_BLOCK_LEN>& block, size_t size) {
  std::array<uint32_t, 8> chaining;
  std::memcpy(chaining.data(), IV, sizeof IV);
  blake3_compress_in_place_portable(chaining.data(), block.data(), static_cast<uint8_t>(size), 0,
                                    CHUNK_START | CHUNK_END | ROOT);
  base::Address out{};
  store_cv_words(out.bytes.data(), chaining.data());
  return out;
}

base::Address blake3_by_hasher(std::initializer_list<std::span<const uint8_t>> parts) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (auto part : parts) blake3_hasher_update(&hasher, part.data(), part.size());
  base::Address out{};
  blake3_hasher_finalize(&hasher, out.bytes.data(), out.bytes.size());
  return out;
}

size_t total_size(std::initializer_list<std::span<const uint8_t>> parts) {
  size_t size = 0;
  for (auto part : parts) size += part.size();
  return size;
}

// Lays `parts` out one after another from `at` on in `block`, which has room for them.
void lay_out(std::initializer_list<std::span<const uint8_t>> parts, std::array<uint8_t, BLAKE3_BLOCK_LEN>& block,
             size_t at = 0) {
  for (auto part : parts) {
    if (part.empty()) continue;
    std::memcpy(block.data() + at, part.data(), part.size());
    at += part.size();
  }
}

base::Address blake3_of(std::initializer_list<std::span<const uint8_t>> parts) {
  const size_t size = total_size(parts);
  if (size > BLAKE3_BLOCK_LEN) return blake3_by_hasher(parts);
  std::array<uint8_t, BLAKE3_BLOCK_LEN> block{};
  lay_out(parts, block);
  return blake3_of_one_block(block, size);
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

static_assert(HashPrefix::kBlockSize == BLAKE3_BLOCK_LEN);

HashPrefix::HashPrefix(std::initializer_list<std::span<const uint8_t>> parts) : size_(total_size(parts)) {
  if (size_ <= block_.size()) {
    lay_out(parts, block_);
    return;
  }
  longer_.reserve(size_);
  for (auto part : parts) longer_.insert(longer_.end(), part.begin(), part.end());
}

std::span<const uint8_t> HashPrefix::bytes() const {
  if (size_ > block_.size()) return longer_;
  return std::span<const uint8_t>(block_).first(size_);
}

base::Address HashPrefix::hash_with(std::span<const uint8_t> tail) const {
  const size_t size = size_ + tail.size();
  if (size > block_.size()) return blake3_by_hasher({bytes(), tail});
  std::array<uint8_t, BLAKE3_BLOCK_LEN> block = block_;
  lay_out({tail}, block, size_);
  return blake3_of_one_block(block, size);
}

}  // namespace vesk::revision
