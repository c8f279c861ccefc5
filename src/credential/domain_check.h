// Where a token may be sent: a host matches a domain entry when it is the entry itself or a
// subdomain of it (byte comparison, exact case; an empty entry matches nothing). A token is only
// ever sent to a remote whose host matches one of the token's own domains. Pure, except that a
// refusal is logged; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "credential/jwt_user_info.h"
#include "error_set/traced.h"

namespace vesk::credential {

inline constexpr std::string_view kJwtLogTarget = "vesk_credential::jwt";

// True when `host` matches at least one of `domains`.
bool domain_matches_any(std::string_view host, std::span<const std::string> domains);

// Succeeds when `host` matches a domain of the token whose claims these are; otherwise logs the
// refusal at debug level and fails with "JWT 'aud' does not specify remote domain '<host>'".
Result<void, error_set::StringError> check_jwt_audience_domain(const JWTUserInfo& claims, std::string_view host);

}  // namespace vesk::credential
