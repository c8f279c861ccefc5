// The domain of a remote: the key under which its tokens are kept and the host that a token's
// domains must cover. It is the URL's host when that host is a domain name; otherwise (no host, or
// an IP address) the whole serialised URL. Pure; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "credential/url.h"

namespace vesk::credential {

// The domain of an already parsed URL.
std::string url_host_string(const ParsedUrl& url);

// The domain of `url`, or why it is not a URL.
std::expected<std::string, UrlParseError> try_remote_domain(std::string_view url);

// The domain of `url`; the empty text (which matches no domain) when it is not a URL.
std::string remote_domain(std::string_view url);

}  // namespace vesk::credential
