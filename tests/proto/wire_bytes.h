// Hand-built wire bytes for the message tests: keys, varints and length-delimited fields, so a test
// can send what a peer might send, malformed input included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::proto::testing {

inline std::string varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

inline std::string key(uint32_t number, uint32_t wire_type) {
  return varint((uint64_t{number} << 3) | wire_type);
}

inline std::string varint_field(uint32_t number, uint64_t value) {
  return key(number, 0) + varint(value);
}

inline std::string delimited_field(uint32_t number, std::string_view bytes) {
  return key(number, 2) + varint(bytes.size()) + std::string(bytes);
}

inline std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace vesk::proto::testing
