// Starting and reaching a repository's remote connection: the background attempt begun when the
// repository is opened, the shared connection behind a context's slot, and the contexts of other
// repositories (linked or layer) reached through the same server. Safe from any task.
#pragma once

#include <optional>
#include <string>

#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The initial slot state of an opened repository: offline for an offline call or a configuration
// without `remote_url` (then no task is started); otherwise connecting, on a connect job spawned in the
// running call's task context. `remote_url` and `identity` are the repository configuration's values
// (`identity` none: the configured or stored one). A job that ends abnormally or is cancelled settles
// the attempt with "connect task failed".
ConnectionState start_remote_connect(base::Id16 repository_id, bool offline, std::string call_id,
                                     std::optional<std::string> remote_url, std::optional<std::string> identity);

// The shared connection of the context's slot, or the slot's error (`NoRemote` without a remote).
storage::Task<ConnectOutcome> get_remote_connection(const RepositoryContext& context);

// A context for the repository `repository_id` on the source's server, with `is_linked` set: its
// connection opened with the source connection's target, or the source's failure as its outcome.
storage::Task<RepositoryRef> connect_repository_remote(RepositoryRef source, base::Id16 repository_id);
// The same for a layer repository, with `is_layer` set instead.
storage::Task<RepositoryRef> connect_layer_repository_remote(RepositoryRef source, base::Id16 repository_id);

}  // namespace vesk::revision
