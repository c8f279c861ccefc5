// A remote URL as connections use it: normalised (a text without "://" is a "vesks" URL), parsed,
// and paired with the connector registered for its scheme. Pure apart from the registry lookup;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "credential/url.h"
#include "transport/connection/service_connector.h"

namespace vesk::transport {

struct RemoteEndpoint {
  credential::ParsedUrl url;
  SharedServiceConnector connector;
};

// `Internal` "no remote URL" for an empty text; a text that does not parse, or whose scheme has no
// connector, fails with the frame "remote {} is invalid".
TransportResult<RemoteEndpoint> resolve_endpoint(std::string_view remote_url);

// The scheme of a parsed URL, as the parser lower-cased it.
std::string_view url_scheme(const credential::ParsedUrl& url);

}  // namespace vesk::transport
