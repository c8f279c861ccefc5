// Tokens made for tests: the three parts encoded as identity tokens are, with a placeholder
// signature that nothing checks.
#pragma once

#include <string>
#include <string_view>

namespace vesk::credential::testing {

inline std::string encode_base64url(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

inline constexpr std::string_view kHeader = R"({"alg":"RS256","typ":"JWT","kid":"k1"})";

inline std::string make_token(std::string_view payload, std::string_view header = kHeader,
                              std::string_view signature = "c2ln") {
  return encode_base64url(header) + "." + encode_base64url(payload) + "." + std::string(signature);
}

// A payload with every claim, as the authentication service writes them.
inline constexpr std::string_view kFullPayload =
    R"({"iss":"auth.team.example","sub":"u-42","name":"Ann Smith","preferred_username":"ann",)"
    R"("is_service_account":false,"exp":1700000000,"aud":["team.example","other.example"],"iat":1})";

}  // namespace vesk::credential::testing
