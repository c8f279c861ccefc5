// Reading and writing one dependency list of one node of a state: the value of the key
// "dependencies" (what the node depends on) or "dependents" (what depends on it) in the node's
// metadata blob, kept inline as a binary value up to 8,192 bytes and as an object of its own beyond.
// Writes change the state in memory only; concurrent writers of one block are reconciled by
// comparing the node's metadata address before it is replaced.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/dependency/dependency_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

inline constexpr std::string_view kDependenciesKey = "dependencies";
inline constexpr std::string_view kDependentsKey = "dependents";

// The node's list under `key`; empty when the node has no metadata or the metadata lacks the key.
asio::awaitable<DependencyResult<DependencyList>> read_file_dependencies(RepositoryRef repository, StateRef state,
                                                                         NodeId node, std::string key);

// Replaces the node's list under `key` (an empty list removes the key). A list whose blob would
// exceed 0x4000000 bytes is refused before anything is read. The state is marked changed only when
// the node's metadata address changes.
asio::awaitable<DependencyResult<void>> write_file_dependencies(RepositoryRef repository, StateRef state, NodeId node,
                                                                std::string key, DependencyList list);

}  // namespace vesk::revision
