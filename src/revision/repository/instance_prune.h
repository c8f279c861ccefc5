// Pruning the registrations of working copies whose directory has gone: each such instance's
// registration and anchors are cleared and it is reported to the caller as a stale type-143 event.
// Runs under the repository's write token.
#pragma once

#include <cstddef>

#include <asio/awaitable.hpp>

#include "revision/repository/instance_registry.h"

namespace vesk::revision {

// Unregisters every listed instance whose path is known not to exist; records whose path exists,
// or whose path could not be checked, stay. Returns the number pruned; when it is not zero the
// stores are flushed ("Failed to flush stores to disk"). Fails with "failed to list instances", and
// with `WriteRequired` in a context without write access as soon as one instance is to go.
asio::awaitable<InstanceResult<size_t>> prune_instances(RepositoryRef context);

}  // namespace vesk::revision
