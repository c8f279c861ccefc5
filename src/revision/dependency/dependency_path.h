// A path given to the dependency operations (a file-system path of the working tree) as the node
// it names in the state the operation opened. Reads only.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/dependency/dependency_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// No working tree: `InvalidArguments` with that failure's text. A path outside the working tree,
// one that does not convert, a failed lookup and a path naming no node of `state` all fail with
// `FileNotFound` carrying `path` as given.
asio::awaitable<DependencyResult<NodeId>> resolve_dependency_path(RepositoryRef repository, StateRef state,
                                                                  std::string path);

}  // namespace vesk::revision
