/*
 * Turns ids and addresses into hexadecimal text or raw bytes and back, and makes addresses by
 * hashing or by widening smaller values. The text writers share append_hex and the parsers share
 * decode_hex, which stops at a wrong length or the first bad digit. An address with an id is split
 * at its hyphen first, and each half is decoded on its own. Short input is treated in two ways:
 * the parsers return an error, while the prefix readers give zeros without one, so a caller that
 * must notice it checks the size beforehand.
 */
#include "base/types/typed_bytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "blake3.h"

namespace vesk::base {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Grows the string once and fills the new part in place, high half first: 0xaf becomes "af". What
// `out` already held stays.
void append_hex(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[start + 2 * i] = kDigits[bytes[i] >> 4];
    out[start + 2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

// Digits give 0 to 15, so -1 can stand for a character that is not one.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast to uint8_t keeps a byte such as 0xe9 at 233; a signed char would widen to a huge code
// point.
HexParseError invalid_character(char c, size_t position) {
  return HexParseError{HexParseError::Kind::InvalidCharacter, static_cast<uint8_t>(c), position};
}

// Decodes exactly `out.size()` bytes from twice as many digits.
std::expected<void, HexParseError> decode_hex(std::string_view text, std::span<uint8_t> out) {
  // Checked before any digit, so text[i + 1] below stays in range. An odd length is refused here
  // too, with the default kind InvalidLength.
  if (text.size() != 2 * out.size()) return std::unexpected(HexParseError{});
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    if (high < 0) return std::unexpected(invalid_character(text[i], i));
    const int low = digit_value(text[i + 1]);
    if (low < 0) return std::unexpected(invalid_character(text[i + 1], i + 1));
    out[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return {};
}

// Two bytes reach up to 0x7ff, enough for the 0 to 255 passed here: 0xe9 becomes c3 a9.
void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else {
    out += static_cast<char>(0xc0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
}

// A byte taken as a code point (0 to 255), quoted as a single character with escapes.
void append_quoted_char(std::string& out, uint32_t c) {
  out += '\'';
  switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\0':
      out += "\\0";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default: {
      const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
      // The no-break space and the soft hyphen can't be told by eye in a message, so they are
      // escaped like control characters.
      const bool invisible = c == 0xa0 || c == 0xad;
      if (control || invisible) {
        char escape[16] = "\\u{";
        char* end = std::to_chars(escape + 3, escape + sizeof escape - 1, c, 16).ptr;
        *end++ = '}';
        out.append(escape, static_cast<size_t>(end - escape));
      } else {
        append_utf8(out, c);
      }
    }
  }
  out += '\'';
}

template <size_t N>
std::array<uint8_t, N> prefix_bytes(std::span<const uint8_t> bytes) {
  std::array<uint8_t, N> out{};
  // All or nothing: a short input leaves every byte zero instead of filling the front. Bytes past
  // N are ignored.
  if (bytes.size() >= N) std::memcpy(out.data(), bytes.data(), N);
  return out;
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string hex_parse_error_text(const HexParseError& error) {
  switch (error.kind) {
    case HexParseError::Kind::InvalidCharacter: {
      std::string out = "Invalid character ";
      append_quoted_char(out, error.character);
      out += " at position ";
      out += std::to_string(error.position);
      return out;
    }
    case HexParseError::Kind::OddLength:
      return "Odd number of digits";
    case HexParseError::Kind::InvalidLength:
      // Shares the return after the switch, which also gives a kind outside the enumerators a
      // text.
      break;
  }
  return "Invalid string length";
}

void fmt_id16_hex(std::string& out, const Id16& id) { append_hex(out, id.bytes); }
void fmt_value16_hex(std::string& out, const Value16& value) { append_hex(out, value.bytes); }
void fmt_address32_hex(std::string& out, const Address& address) { append_hex(out, address.bytes); }

// The id is written even when it is all zero, so the text has 97 characters (64 + 1 + 32) in every
// case.
void fmt_address_with_id(std::string& out, const AddressWithId& value) {
  append_hex(out, value.address.bytes);
  out += '-';
  append_hex(out, value.id.bytes);
}

std::string id16_to_hex_string(const Id16& id) {
  std::string out;
  fmt_id16_hex(out, id);
  return out;
}

std::string address32_to_hex_string(const Address& address) {
  std::string out;
  fmt_address32_hex(out, address);
  return out;
}

std::string address_with_id_to_string(const AddressWithId& value) {
  std::string out;
  fmt_address_with_id(out, value);
  return out;
}

std::expected<Id16, HexParseError> parse_id16_hex(std::string_view text) {
  Id16 id;
  // A failure may leave the first bytes filled in, but only in this local value, which is then
  // dropped.
  if (auto decoded = decode_hex(text, id.bytes); !decoded) return std::unexpected(decoded.error());
  return id;
}

std::expected<Address, HexParseError> parse_address32_hex(std::string_view text) {
  Address address;
  if (auto decoded = decode_hex(text, address.bytes); !decoded) {
    return std::unexpected(decoded.error());
  }
  return address;
}

std::expected<AddressWithId, HexParseError> parse_address_with_id(std::string_view text) {
  const size_t hyphen = text.find('-');
  // Without a hyphen, find gives npos and substr takes the whole text as the address.
  const std::string_view address_part = text.substr(0, hyphen);
  // A second hyphen is reported as a wrong length before any digit is looked at, rather than as an
  // invalid character.
  if (hyphen != std::string_view::npos && text.find('-', hyphen + 1) != std::string_view::npos) {
    return std::unexpected(HexParseError{});
  }
  AddressWithId value;
  auto address = parse_address32_hex(address_part);
  if (!address) return std::unexpected(address.error());
  value.address = *address;
  if (hyphen == std::string_view::npos) return value;
  // Positions in an error count from after the hyphen: a bad first digit of the id is at 0, not
  // 65. A text that ends with the hyphen leaves an empty id, which fails by length.
  auto id = parse_id16_hex(text.substr(hyphen + 1));
  if (!id) return std::unexpected(id.error());
  value.id = *id;
  return value;
}

Id16 read_id16_prefix(std::span<const uint8_t> bytes) { return Id16{prefix_bytes<16>(bytes)}; }

Address read_address32_prefix(std::span<const uint8_t> bytes) {
  return Address{prefix_bytes<32>(bytes)};
}

AddressWithId read_address_with_id_prefix(std::span<const uint8_t> bytes) {
  // Tested for the whole 48 bytes first: 40 bytes hold a full address, but reading it with a zero
  // id would pass a cut-off value for a plain address.
  if (bytes.size() < sizeof(AddressWithId)) return AddressWithId{};
  return AddressWithId{read_address32_prefix(bytes), read_id16_prefix(bytes.subspan(32))};
}

Id16 read_id16_from_vec(const std::vector<uint8_t>& bytes) { return read_id16_prefix(bytes); }

std::string id16_to_shared_bytes(const Id16& id) {
  // The size is given because the bytes may contain zeros, which would end a C string early.
  return std::string(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}

std::string address32_to_shared_bytes(const Address& address) {
  return std::string(reinterpret_cast<const char*>(address.bytes.data()), address.bytes.size());
}

Id16 take_id16_from_buffer(std::string&& buffer) {
  // The local takes over the content and frees it on return. The result is a copy, so it doesn't
  // depend on the buffer.
  const std::string owned = std::move(buffer);
  return read_id16_prefix(as_bytes(owned));
}

Address take_address32_from_buffer(std::string&& buffer) {
  const std::string owned = std::move(buffer);
  return read_address32_prefix(as_bytes(owned));
}

Address id16_to_address32(const Id16& id) {
  Address address;
  // Fills the first 16 bytes and leaves the rest zero, so read_id16_prefix gets the id back from
  // the address.
  std::copy(id.bytes.begin(), id.bytes.end(), address.bytes.begin());
  return address;
}

Address address32_from_u64(uint64_t value) {
  Address address;
  // Lowest byte first whatever the machine's byte order: 0x0102 gives 02 01, then zeros.
  for (size_t i = 0; i < 8; ++i) address.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return address;
}

AddressWithId address_with_zero_id(const Address& address) {
  return AddressWithId{address, Id16{}};
}

Address hash_bytes_blake3(std::span<const uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // An empty span gives the BLAKE3 hash of empty input, not the all-zero address.
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Address address;
  blake3_hasher_finalize(&hasher, address.bytes.data(), address.bytes.size());
  return address;
}

}  // namespace vesk::base
