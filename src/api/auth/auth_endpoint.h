// Where the token-store operations look: the authentication endpoint whose stored tokens they read
// or remove, and the remote URL the logins use. The caller's text wins; without one, the repository
// named by the call supplies its configured remote. Runs inside a call's task.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "credential/token_store_error.h"

namespace vesk::api {

inline constexpr std::string_view kNoAuthEndpoint = "No auth endpoint available";

// The `remote_url` of the configuration of the repository at `root`; empty when there is no
// repository, no configuration or no remote in it.
asio::awaitable<std::string> configured_remote_url(std::filesystem::path root);

// `given` when not empty; otherwise the authentication endpoint that the server of the repository's
// configured remote names, found through a connection to it. "No auth endpoint available",
// whatever the cause, when there is no remote, no connection or no endpoint named.
asio::awaitable<credential::TokenStoreResult<std::string>> resolve_auth_endpoint(std::string given,
                                                                                 std::filesystem::path root);

}  // namespace vesk::api
