// The data events of the token-store operations: user information (type 8), a stored user's token
// details (type 9) and one stored identity (type 10). Every text is a library-owned copy that lives
// until the caller's callback has returned. Token texts go only to the caller that asked for them,
// never into a log line. Sent through the running call's context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "credential/parsed_user_token.h"

namespace vesk::api {

// What one stored identity is reported as.
struct StoredIdentity {
  std::string remote;
  std::string repository;
  std::string user_id;
  std::string acceptable_root_domains;  // joined with ", "
  uint64_t expires_at = 0;              // 0 when the token could not be read
  std::string token;                    // empty unless the caller asked for it
};

// The name to show for a stored user: the preferred user name, else the name, else the user id.
std::string_view user_display_name(const credential::ParsedUserToken& record);

void send_user_info_event(std::string_view user_id, std::string_view display_name);
void send_user_token_event(const credential::ParsedUserToken& record);
void send_identity_event(const StoredIdentity& identity);

}  // namespace vesk::api
