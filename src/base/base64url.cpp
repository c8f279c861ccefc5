/*
 * Turns URL-safe Base64 into bytes through a table built at compile time, and gives texts for the
 * refusals. The decoder checks the length first, then each symbol in order, and the leftover bits
 * last, so the first failed check decides the error.
 */
#include "base/base64url.h"

#include <array>
#include <cstdint>

#include <fmt/core.h>

namespace vesk::base {
namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string base64_error_text(const Base64Error& error) {
  switch (error.kind) {
    case Base64Error::Kind::InvalidByte:
      return fmt::format("invalid symbol at offset {}", error.offset);
    case Base64Error::Kind::InvalidLength:
      return fmt::format("invalid input length {}", error.offset);
    case Base64Error::Kind::InvalidLastSymbol:
      return fmt::format("invalid last symbol at offset {}", error.offset);
  }
  return "invalid input";
}

std::expected<std::string, Base64Error> decode_base64url_unpadded(std::string_view text) {
  // One symbol alone cannot carry a whole byte.
  if (text.size() % 4 == 1) return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, text.size()});
  std::string out;
  // A tail of two or three symbols adds one or two bytes, hence the 2.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t value = kDecode[static_cast<uint8_t>(text[i])];
    if (value == kInvalid) return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i});
    // Older bits may shift out of the top, since at most 12 are pending. For "TQ", 19 and 16 give
    // 1232; shifting by 4 yields 77, "M", and leaves four zero bits.
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // The bits left over must be zero, so that each byte string has exactly one encoding.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    // "TR" ends in 17 instead, so a 1 is left over and offset 1 is reported.
    return std::unexpected(Base64Error{Base64Error::Kind::InvalidLastSymbol, text.size() - 1});
  }
  return out;
}

}  // namespace vesk::base
