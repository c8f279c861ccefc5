// Base64 with the URL-safe alphabet of RFC 4648 ("-" and "_"), without padding: the encoding of the
// parts of identity tokens. Strict: a "=", a character outside the alphabet, an impossible length
// or set bits past the last whole byte are refused. Pure functions.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vesk::base {

// Why a text was refused; `offset` is the position of the offending character (for a bad length,
// the length of the text).
struct Base64Error {
  enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol };
  Kind kind;
  size_t offset;
};

std::string base64_error_text(const Base64Error& error);

// The bytes that `text` encodes.
std::expected<std::string, Base64Error> decode_base64url_unpadded(std::string_view text);

}  // namespace vesk::base
