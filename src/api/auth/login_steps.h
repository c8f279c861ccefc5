// The steps both logins share: finding the authentication endpoint of a remote (explicit, or the
// one the server's environment names) and checking a user token against the remote before it is
// stored. Failures are errors of the login's set, each with the frame of its step.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "credential/url.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::api {

using error_set::LoginError;
template <class T>
using LoginResult = Result<T, LoginError>;

inline constexpr std::string_view kLoginLogTarget = "vesk_revision::auth::login";

// A failed step's error in the login's set, with one more frame carrying `message`.
template <class T, class E>
std::unexpected<error_set::Traced<LoginError>> login_failed(
    std::expected<T, error_set::Traced<E>>&& result, std::string_view message,
    std::source_location loc = std::source_location::current()) {
  return std::unexpected(std::move(forward<LoginError>(std::move(result), message, loc).error()));
}

// Where the token is stored and which host it must be meant for.
struct LoginTarget {
  std::string auth_url;
  credential::ParsedUrl audience_url;
};

// The endpoint of `explicit_auth_url` when it is not empty, else the one the environment of the
// remote's server names (empty when it names none); the token's audience is the URL the endpoint
// came from.
asio::awaitable<LoginResult<LoginTarget>> find_login_target(std::string remote_url,
                                                            std::string explicit_auth_url);

// Decodes `token` and checks that it may be sent to the audience URL's host; gives the domains to
// store it with.
LoginResult<std::vector<std::string>> checked_domains(const std::string& token, const credential::ParsedUrl& audience);

}  // namespace vesk::api
