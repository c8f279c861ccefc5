/*
 * Decides whether a token may go to a host by comparing the host with the issuer and audience in
 * its claims. check_jwt_audience_domain gathers those domains, tests them one by one, and logs the
 * full list only on refusal.
 */
#include "credential/domain_check.h"

#include <fmt/core.h>

#include "base/log/log.h"
#include "error_set/debug_text.h"

namespace vesk::credential {
namespace {

bool domain_matches(std::string_view host, std::string_view domain) {
  // Without this, a host ending in a dot would match an empty entry.
  if (domain.empty()) return false;
  if (host == domain) return true;
  // The dot keeps the match on a label boundary: for "bc", "a.bc" passes and "abc" does not. The
  // size test keeps the index from wrapping.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// ["first", "second"], each entry quoted with escapes.
std::string domain_list_text(std::span<const std::string> domains) {
  std::string out = "[";
  for (size_t i = 0; i < domains.size(); ++i) {
    if (i > 0) out += ", ";
    error_set::append_debug_quoted(out, domains[i]);
  }
  out += ']';
  return out;
}

}  // namespace

bool domain_matches_any(std::string_view host, std::span<const std::string> domains) {
  for (const std::string& domain : domains) {
    if (domain_matches(host, domain)) return true;
  }
  return false;
}

Result<void, error_set::StringError> check_jwt_audience_domain(const JWTUserInfo& claims, std::string_view host) {
  // The issuer is in this list too, so a host under it passes even when the audience does not name
  // it.
  const std::vector<std::string> domains = identity_domains(claims);
  if (domain_matches_any(host, domains)) return {};
  VESK_LOG_DEBUG(kJwtLogTarget, "JWT acceptable domains '{}' does not contain '{}' - forbidding JWT leak",
                 domain_list_text(domains), host);
  return std::unexpected(error_set::make_traced(
      error_set::StringError(fmt::format("JWT 'aud' does not specify remote domain '{}'", host))));
}

}  // namespace vesk::credential
