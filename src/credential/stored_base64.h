// Standard base64 (RFC 4648 alphabet with "+" and "/", padded with "="): the text form of stored
// tokens. Decoding is strict: only the canonical encoding of some bytes is accepted. Pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk::credential {

std::string encode_base64(std::string_view bytes);

// The bytes `text` encodes, or why it is not canonical base64.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace vesk::credential
