// The user-token record that the token store and the authentication operations pass around: who
// the token belongs to, when it expires, and the token text itself. The token is a secret: the
// debug text shows it redacted, and no log line or event carries it. A plain value, owned by one
// holder at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::credential {

struct ParsedUserToken {
  std::string user_id;
  std::string name;
  std::string token;
  // Empty when the token names none.
  std::string preferred_username;
  // Milliseconds since the Unix epoch.
  uint64_t expires_at = 0;
  bool service_account = false;
};

// The record of `token`, which it takes over; none (and the text released) when the token cannot
// be read. Logs nothing.
std::optional<ParsedUserToken> parse_user_token(std::string token);

// "ParsedUserToken { user_id: "…", …, token: <redacted>, … }".
void append_debug_text(std::string& out, const ParsedUserToken& record);

}  // namespace vesk::credential
