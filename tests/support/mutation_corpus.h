// Deterministic mutations of valid stored bytes, for the robustness tests of the parsers of stored
// formats: from a few seeds it derives a fixed stream of damaged inputs (truncations and extensions
// around the format's header and record sizes, integer fields set to boundary and huge values, bit
// flips, byte sets, splices of two seeds, repeated and dropped blocks). The same plan always gives
// the same stream, so a failing input is found again by its description. Single-threaded value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::mutation {

struct MutationPlan {
  // Sizes that matter to the format (header, record, block sizes): truncations fall at and next to
  // each, and integer fields are set to them.
  std::vector<size_t> boundaries;
  // How many random (stacked) mutations follow the systematic ones.
  size_t random_count = 2000;
  // Integer fields are looked for at multiples of this width.
  size_t field_width = 4;
  // When not zero, systematic field sets cover only [0, focus) and most random point mutations fall
  // there: the part of a large seed that holds its headers and the records in use.
  size_t focus = 0;
  // Systematic field sets are skipped beyond this many positions per seed.
  size_t max_field_positions = 96;
  uint64_t seed = 0x5EED;
};

class MutationCorpus {
 public:
  MutationCorpus(std::vector<std::vector<uint8_t>> seeds, MutationPlan plan)
      : seeds_(std::move(seeds)), plan_(std::move(plan)) {}

  // Calls `visit(bytes, description)` for every mutated input in order; returns how many there were.
  // `bytes` is an exact-size buffer, so a parser reading one byte past it is caught by the sanitizer.
  template <class Visit>
  size_t for_each(Visit&& visit) const {
    size_t count = 0;
    auto emit = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
      ++count;
      visit(std::span<const uint8_t>(bytes), what);
    };
    for (size_t s = 0; s < seeds_.size(); ++s) systematic(s, emit);
    std::mt19937_64 rng(plan_.seed);
    for (size_t i = 0; i < plan_.random_count && !seeds_.empty(); ++i) {
      std::string what = "random #" + std::to_string(i);
      std::vector<uint8_t> bytes = random_mutation(rng, what);
      emit(bytes, what);
    }
    return count;
  }

  // Integer values that break length and offset fields.
  static std::vector<uint64_t> boundary_values(size_t seed_size, const std::vector<size_t>& boundaries) {
    std::vector<uint64_t> values = {0,          1,          2,          0x7F,       0x80,
                                    0xFF,       0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                    0xFFFFFFFE, 0xFFFFFFFF, 0x100000000};
    for (size_t b : boundaries) {
      values.push_back(b);
      values.push_back(b + 1);
      if (b > 0) values.push_back(b - 1);
    }
    values.push_back(seed_size);
    values.push_back(seed_size + 1);
    return values;
  }

 private:
  template <class Emit>
  void systematic(size_t s, Emit& emit) const {
    const std::vector<uint8_t>& seed = seeds_[s];
    const std::string tag = "seed " + std::to_string(s) + ": ";
    for (size_t length : truncation_lengths(seed.size())) {
      emit(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<ptrdiff_t>(length)),
           tag + "truncated to " + std::to_string(length));
    }
    for (size_t extra : {size_t(1), size_t(4), size_t(16)}) {
      std::vector<uint8_t> longer = seed;
      longer.insert(longer.end(), extra, 0xA5);
      emit(longer, tag + "extended by " + std::to_string(extra));
    }
    for (size_t b : plan_.boundaries) {
      if (b == 0 || b > seed.size()) continue;
      std::vector<uint8_t> repeated = seed;
      repeated.insert(repeated.end(), seed.end() - static_cast<ptrdiff_t>(b), seed.end());
      emit(repeated, tag + "last " + std::to_string(b) + " bytes repeated");
    }
    const size_t limit = std::min(seed.size(), plan_.focus ? plan_.focus : seed.size());
    const size_t step = std::max<size_t>(plan_.field_width, 1);
    const size_t positions = (limit + step - 1) / step;
    const size_t stride = std::max<size_t>(1, (positions + plan_.max_field_positions - 1) / plan_.max_field_positions);
    for (size_t at = 0; at + 4 <= limit; at += step * stride) {
      for (uint64_t value : boundary_values(seed.size(), plan_.boundaries)) {
        if (value > 0xFFFFFFFF) continue;
        std::vector<uint8_t> bytes = seed;
        store(bytes, at, value, 4);
        emit(bytes, tag + "u32 at " + std::to_string(at) + " = " + std::to_string(value));
      }
      if (at + 8 <= limit && at % 8 == 0) {
        for (uint64_t value : {uint64_t(0x100000000), ~uint64_t(0), uint64_t(1) << 63}) {
          std::vector<uint8_t> bytes = seed;
          store(bytes, at, value, 8);
          emit(bytes, tag + "u64 at " + std::to_string(at) + " = " + std::to_string(value));
        }
      }
    }
  }

  std::vector<size_t> truncation_lengths(size_t size) const {
    std::vector<size_t> lengths = {0, 1};
    if (size > 0) lengths.push_back(size - 1);
    for (size_t b : plan_.boundaries) {
      for (size_t d = 0; d <= 4; ++d) {
        if (b >= d) lengths.push_back(b - d);
        lengths.push_back(b + d);
      }
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    std::erase_if(lengths, [&](size_t n) { return n >= size; });
    return lengths;
  }

  static void store(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = uint8_t(value >> (8 * i));
  }

  size_t position(std::mt19937_64& rng, size_t size) const {
    if (size == 0) return 0;
    if (plan_.focus && plan_.focus < size && rng() % 4 != 0) return size_t(rng() % plan_.focus);
    return size_t(rng() % size);
  }

  std::vector<uint8_t> random_mutation(std::mt19937_64& rng, std::string& what) const {
    const size_t s = size_t(rng() % seeds_.size());
    std::vector<uint8_t> bytes = seeds_[s];
    what += " of seed " + std::to_string(s) + ":";
    const int steps = 1 + int(rng() % 4);
    for (int k = 0; k < steps; ++k) mutate_once(rng, bytes, what);
    return bytes;
  }

  void mutate_once(std::mt19937_64& rng, std::vector<uint8_t>& bytes, std::string& what) const {
    static constexpr uint8_t kBytes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    const size_t at = position(rng, bytes.size());
    switch (rng() % 9) {
      case 0:
      case 1:
        if (bytes.empty()) return;
        bytes[at] ^= uint8_t(1u << (rng() % 8));
        what += " flip@" + std::to_string(at);
        return;
      case 2:
        if (bytes.empty()) return;
        bytes[at] = rng() % 2 ? kBytes[rng() % std::size(kBytes)] : uint8_t(rng());
        what += " set@" + std::to_string(at);
        return;
      case 3:
      case 4: {
        const size_t width = rng() % 2 ? 4 : 8;
        const size_t field = at - at % plan_.field_width;
        const auto values = boundary_values(bytes.size(), plan_.boundaries);
        store(bytes, field, values[rng() % values.size()], width);
        what += " field@" + std::to_string(field);
        return;
      }
      case 5:
        bytes.resize(bytes.empty() ? 0 : size_t(rng() % bytes.size()));
        what += " cut@" + std::to_string(bytes.size());
        return;
      case 6: {
        const std::vector<uint8_t>& other = seeds_[rng() % seeds_.size()];
        const size_t from = other.empty() ? 0 : size_t(rng() % other.size());
        bytes.resize(std::min(at, bytes.size()));
        bytes.insert(bytes.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
        what += " splice@" + std::to_string(at);
        return;
      }
      case 7: {
        if (bytes.empty()) return;
        const size_t length = std::min(bytes.size() - at, size_t(1 + rng() % 256));
        std::vector<uint8_t> block(bytes.begin() + static_cast<ptrdiff_t>(at),
                                   bytes.begin() + static_cast<ptrdiff_t>(at + length));
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), block.begin(), block.end());
        what += " repeat@" + std::to_string(at);
        return;
      }
      default: {
        if (bytes.empty()) return;
        const size_t length = std::min(bytes.size() - at, size_t(1 + rng() % 64));
        bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + length));
        what += " drop@" + std::to_string(at);
        return;
      }
    }
  }

  std::vector<std::vector<uint8_t>> seeds_;
  MutationPlan plan_;
};

}  // namespace vesk::mutation
