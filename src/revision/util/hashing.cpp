/*
 * Computes XXH3-64 hashes of names and bytes, and BLAKE3-256 addresses of parts joined end to end.
 * A message that fits a ShortMessage is laid out in a zero-filled buffer for the short-message
 * functions, and a longer one is streamed through the library's hasher; both routes give the same
 * value, so the limit affects only cost. PrefixHashBatch starts each short message from a copy of
 * its prefix's buffer, and finish merges short and longer results back into the order of adding.
 */
#include "revision/util/hashing.h"

#include <blake3.h>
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

// Lays `parts` out one after another from `at` on in `message`, which has room for them.
void lay_out(std::initializer_list<std::span<const uint8_t>> parts, ShortMessage& message, size_t at = 0) {
  for (auto part : parts) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (part.empty()) continue;
    std::memcpy(message.data() + at, part.data(), part.size());
    at += part.size();
  }
}

base::Address blake3_of(std::initializer_list<std::span<const uint8_t>> parts) {
  const size_t size = total_size(parts);
  if (size > kShortMessageSize) return blake3_by_hasher(parts);
  // Zero-filled because whole blocks are compressed, so the bytes past `size` enter the value.
  ShortMessage message{};
  lay_out(parts, message);
  return hash_short_message(message, size);
}

}  // namespace

uint64_t hash_name_casefolded(std::string_view name) {
  // A file name is at most a few hundred bytes, mostly ASCII: lowered on the stack, with no text
  // allocated for each name of a listing.
  std::array<char, kStackLoweredName> lowered;
  // Both routes must give one hash per name: to_lower_case also applies ascii_lower to ASCII text.
  // Other text may grow when lowered, so it cannot count on this buffer.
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

HashPrefix::HashPrefix(std::initializer_list<std::span<const uint8_t>> parts) : size_(total_size(parts)) {
  // `size_` alone tells which member holds the prefix; bytes() repeats this comparison and must
  // agree with it.
  if (size_ <= laid_out_.size()) {
    lay_out(parts, laid_out_);
    return;
  }
  longer_.reserve(size_);
  for (auto part : parts) longer_.insert(longer_.end(), part.begin(), part.end());
}

std::span<const uint8_t> HashPrefix::bytes() const {
  if (size_ > laid_out_.size()) return longer_;
  return std::span<const uint8_t>(laid_out_).first(size_);
}

base::Address HashPrefix::hash_with(std::span<const uint8_t> tail) const {
  const size_t size = size_ + tail.size();
  // With a 128-byte buffer, a 100-byte prefix and a 28-byte tail stay short, while a 29-byte tail
  // goes to the hasher.
  if (size > laid_out_.size()) return blake3_by_hasher({bytes(), tail});
  ShortMessage message = laid_out_;
  lay_out({tail}, message, size_);
  return hash_short_message(message, size);
}

void PrefixHashBatch::reserve(size_t count) {
  short_.reserve(count);
  sizes_.reserve(count);
}

void PrefixHashBatch::add(std::span<const uint8_t> tail) {
  const size_t size = prefix_.size_ + tail.size();
  if (size > kShortMessageSize) {
    // The count of messages added so far is this one's position: for short, long, short, long, the
    // longer ones record 1 and 3.
    longer_.emplace_back(short_.size() + longer_.size(), prefix_.hash_with(tail));
    return;
  }
  // A total within the limit means the prefix fits too, so it stands in `laid_out_` and not in
  // `longer_`.
  ShortMessage& message = short_.emplace_back(prefix_.laid_out_);
  lay_out({tail}, message, prefix_.size_);
  sizes_.push_back(static_cast<uint8_t>(size));
}

void PrefixHashBatch::add(std::string_view tail) {
  add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
}

// Entries already in `out` stay in front. The batch is not cleared, so a second call appends the
// same values again.
void PrefixHashBatch::finish(std::vector<base::Address>& out) const {
  const size_t start = out.size();
  out.resize(start + short_.size() + longer_.size());
  const std::span<base::Address> added = std::span(out).subspan(start);
  if (longer_.empty()) {
    hash_short_messages(short_, sizes_, added);
    return;
  }
  // The short messages land in a row of their own, then take their places between the longer ones.
  std::vector<base::Address> short_ones(short_.size());
  hash_short_messages(short_, sizes_, short_ones);
  size_t next_short = 0;
  size_t next_longer = 0;
  for (size_t i = 0; i < added.size(); ++i) {
    // Positions in `longer_` ascend, so one cursor is enough. With longer messages at 1 and 3,
    // slots 0 and 2 take short_ones[0] and [1].
    const bool longer = next_longer < longer_.size() && longer_[next_longer].first == i;
    added[i] = longer ? longer_[next_longer++].second : short_ones[next_short++];
  }
}

}  // namespace vesk::revision
