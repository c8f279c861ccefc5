// What the fuzz targets share: the check that ends a run when a parser breaks a promise, a reader
// that cuts one input into the parts a target needs (selector bytes, length-prefixed pieces, the
// rest) and the writer that frames seeds the same way. Single-threaded values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace vesk::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
  std::abort();
}

// Ends the run (an abort the engine records as a crash) when `condition` does not hold.
#define VESK_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::vesk::fuzz::check_failed(#condition, __FILE__, __LINE__))

// Reads an input front to back; past its end every read gives zeros and empty pieces.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(data, size) {}

  uint8_t byte() { return uint8_t(little_endian(1)); }
  uint16_t u16() { return uint16_t(little_endian(2)); }
  uint32_t u32() { return uint32_t(little_endian(4)); }
  uint64_t u64() { return little_endian(8); }

  // The next `length` bytes, or as many as are left.
  std::span<const uint8_t> take(size_t length) {
    const auto piece = rest_.first(std::min(length, rest_.size()));
    rest_ = rest_.subspan(piece.size());
    return piece;
  }
  // A piece whose little-endian u16 length comes first.
  std::span<const uint8_t> piece() { return take(u16()); }
  std::span<const uint8_t> rest() { return take(rest_.size()); }
  bool empty() const { return rest_.empty(); }

 private:
  uint64_t little_endian(size_t width) {
    uint64_t value = 0;
    const auto bytes = take(width);
    for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
  }

  std::span<const uint8_t> rest_;
};

// Frames a seed for `FuzzInput`.
class FuzzInputWriter {
 public:
  FuzzInputWriter& byte(uint8_t value) { return little_endian(value, 1); }
  FuzzInputWriter& u16(uint16_t value) { return little_endian(value, 2); }
  FuzzInputWriter& u32(uint32_t value) { return little_endian(value, 4); }
  FuzzInputWriter& u64(uint64_t value) { return little_endian(value, 8); }
  FuzzInputWriter& bytes(std::span<const uint8_t> value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  FuzzInputWriter& text(std::string_view value) {
    return bytes(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }
  FuzzInputWriter& piece(std::span<const uint8_t> value) {
    u16(uint16_t(value.size()));
    return bytes(value.first(std::min<size_t>(value.size(), 0xFFFF)));
  }
  std::vector<uint8_t> done() { return std::move(bytes_); }

 private:
  FuzzInputWriter& little_endian(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace vesk::fuzz
