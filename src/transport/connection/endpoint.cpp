/*
 * Turns the text of a remote into a parsed URL and the connector for its scheme, with the same
 * message on a parse failure and on a scheme that has no connector.
 */
#include "transport/connection/endpoint.h"

#include <fmt/core.h>

#include "base/url_for_log.h"
#include "error_set/convert.h"

namespace vesk::transport {

std::string_view url_scheme(const credential::ParsedUrl& url) {
  std::string_view text = url.serialization;
  return text.substr(0, text.find(':'));
}

TransportResult<RemoteEndpoint> resolve_endpoint(std::string_view remote_url) {
  using storage::TransportError;
  if (remote_url.empty()) return std::unexpected(error_set::internal_from_text<TransportError>("no remote URL"));
  const std::string normalised =
      remote_url.find("://") == std::string_view::npos ? fmt::format("vesks://{}", remote_url) : std::string(remote_url);
  // User info in the text may be a secret: the message leaves it out.
  const std::string invalid = fmt::format("remote {} is invalid", base::url_for_log(normalised));
  auto parsed = credential::parse_url(normalised);
  if (!parsed) return std::unexpected(error_set::trace_error_with_message<TransportError>(parsed.error(), invalid));
  auto connector = find_service_connector(url_scheme(*parsed));
  if (!connector) return std::unexpected(error_set::add_context(std::move(connector.error()), invalid));
  return RemoteEndpoint{std::move(*parsed), std::move(*connector)};
}

}  // namespace vesk::transport
