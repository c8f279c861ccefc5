// The process-wide registry of authentication providers, keyed by the scheme of the authentication
// URL (compared byte for byte, case-sensitive). The first lookup registers the built-in provider for
// "yvo-auth" and "https"; nothing is ever removed. Safe from any thread: the registry lock is held
// only for one lookup or one insertion, never across a suspension.
#pragma once

#include <memory>
#include <string_view>

#include "transport/auth/auth_provider.h"

namespace vesk::transport::auth {

using SharedAuthProvider = std::shared_ptr<AuthProvider>;

// Serves `scheme` with `provider`, replacing any earlier provider of the scheme. Cannot fail.
TransportResult<void> register_auth_provider(std::string_view scheme, SharedAuthProvider provider);

// Registers the one built-in provider object under "yvo-auth" and then "https".
void register_builtin_auth_providers();

// The provider of the text before the first "://" of `auth_url`; `Internal` when there is no
// "://" or no provider for the scheme (the message then lists the registered schemes).
TransportResult<SharedAuthProvider> find_auth_provider(std::string_view auth_url);

}  // namespace vesk::transport::auth
