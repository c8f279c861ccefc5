/*
 * Turns a caller's format number into a stored type code, and the caller's text into the bytes
 * kept under that type; just the numeric type changes the bytes, since the others are copied as
 * given.
 */
#include "revision/metadata/metadata_api_value.h"

#include <limits>

#include "error_set/convert.h"

namespace vesk::revision {
namespace {

constexpr uint8_t kNumericType = static_cast<uint8_t>(MetadataValueType::Numeric);

std::optional<uint64_t> parse_decimal(std::span<const uint8_t> text) {
  if (!text.empty() && text.front() == '+') text = text.subspan(1);
  if (text.empty()) return std::nullopt;
  uint64_t number = 0;
  for (uint8_t c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = c - '0';
    // Tests before multiplying, so the sum cannot wrap: with 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

std::optional<uint8_t> metadata_format_value_type(uint32_t format) {
  switch (format) {
    case kMetadataFormatBinary:
      return static_cast<uint8_t>(MetadataValueType::Binary);
    case kMetadataFormatNumeric:
      return kNumericType;
    case kMetadataFormatString:
      return static_cast<uint8_t>(MetadataValueType::String);
    default:
      return std::nullopt;
  }
}

MetadataResult<std::vector<uint8_t>> encode_metadata_api_value(std::span<const uint8_t> value, uint8_t type) {
  if (type != kNumericType) return std::vector<uint8_t>(value.begin(), value.end());
  const auto number = parse_decimal(value);
  if (!number) return std::unexpected(error_set::internal_from_text<error_set::MetadataError>("invalid numeric value"));
  std::vector<uint8_t> bytes(8);
  // Lowest byte first: 258 becomes 02 01 followed by six zero bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(*number >> (8 * i));
  return bytes;
}

}  // namespace vesk::revision
