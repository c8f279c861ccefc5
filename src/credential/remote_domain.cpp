/*
 * Derives a remote's domain by parsing the URL and choosing between its host and its
 * serialisation; the variants differ only in how they answer a parse failure.
 */
#include "credential/remote_domain.h"

namespace vesk::credential {

std::string url_host_string(const ParsedUrl& url) {
  if (url.host_kind == ParsedUrl::HostKind::Domain) return url.host;
  return url.serialization;
}

std::expected<std::string, UrlParseError> try_remote_domain(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  return url_host_string(*parsed);
}

std::string remote_domain(std::string_view url) { return try_remote_domain(url).value_or(std::string()); }

}  // namespace vesk::credential
