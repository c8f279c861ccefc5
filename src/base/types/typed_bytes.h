// Fixed-size byte values that name things: 16-byte ids, 32-byte content addresses (BLAKE3-256) and
// an address with an id. Plain values copied bytewise; their text form is lowercase hexadecimal.
// Every function here is pure and thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

struct Id16 {
  std::array<uint8_t, 16> bytes{};
  friend auto operator<=>(const Id16&, const Id16&) = default;
};

// A second 16-byte identifier type with the same text form as `Id16`.
struct Value16 {
  std::array<uint8_t, 16> bytes{};
  friend auto operator<=>(const Value16&, const Value16&) = default;
};

struct Address {
  std::array<uint8_t, 32> bytes{};
  friend auto operator<=>(const Address&, const Address&) = default;
};

// An address followed by an id; the all-zero id marks a plain address.
struct AddressWithId {
  Address address;
  Id16 id;
  friend auto operator<=>(const AddressWithId&, const AddressWithId&) = default;
};

static_assert(sizeof(Id16) == 16 && sizeof(Value16) == 16);
static_assert(sizeof(Address) == 32 && sizeof(AddressWithId) == 48);

// Why a hexadecimal text was refused.
struct HexParseError {
  enum class Kind : uint8_t { InvalidCharacter, OddLength, InvalidLength };
  Kind kind = Kind::InvalidLength;
  uint32_t character = 0;  // InvalidCharacter: the offending byte as a code point
  uint64_t position = 0;   // InvalidCharacter: its index within the part being decoded

  friend bool operator==(const HexParseError&, const HexParseError&) = default;
};

// "Invalid character 'g' at position 5", "Odd number of digits", "Invalid string length".
std::string hex_parse_error_text(const HexParseError& error);

// Text forms, appended to `out`.
void fmt_id16_hex(std::string& out, const Id16& id);
void fmt_value16_hex(std::string& out, const Value16& value);
void fmt_address32_hex(std::string& out, const Address& address);
void fmt_address_with_id(std::string& out, const AddressWithId& value);

std::string id16_to_hex_string(const Id16& id);
std::string address32_to_hex_string(const Address& address);
std::string address_with_id_to_string(const AddressWithId& value);

// Parsers accept upper- and lower-case digits.
std::expected<Id16, HexParseError> parse_id16_hex(std::string_view text);
std::expected<Address, HexParseError> parse_address32_hex(std::string_view text);
// 64 digits (the id is then zero), or 64 digits, "-" and 32 digits.
std::expected<AddressWithId, HexParseError> parse_address_with_id(std::string_view text);

// Prefix readers: the leading bytes as a value, all zero when the input is too short.
Id16 read_id16_prefix(std::span<const uint8_t> bytes);
Address read_address32_prefix(std::span<const uint8_t> bytes);
AddressWithId read_address_with_id_prefix(std::span<const uint8_t> bytes);
Id16 read_id16_from_vec(const std::vector<uint8_t>& bytes);

// Wire-message byte fields (owned byte strings): conversions in both directions. The taking
// readers consume the buffer.
std::string id16_to_shared_bytes(const Id16& id);
std::string address32_to_shared_bytes(const Address& address);
Id16 take_id16_from_buffer(std::string&& buffer);
Address take_address32_from_buffer(std::string&& buffer);

Address id16_to_address32(const Id16& id);
Address address32_from_u64(uint64_t value);
AddressWithId address_with_zero_id(const Address& address);

// BLAKE3 with the default 32-byte output, unkeyed.
Address hash_bytes_blake3(std::span<const uint8_t> bytes);

inline Address copy_address32(const Address& address) { return address; }
inline Id16 copy_id16(const Id16& id) { return id; }
inline Value16 copy_value16(const Value16& value) { return value; }

}  // namespace vesk::base
