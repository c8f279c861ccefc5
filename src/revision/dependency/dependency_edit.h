// Recording and removing file dependencies in the working state. A dependency is kept on both
// sides: the depending node lists the node under "dependencies" with the dependency's tags, and that
// node lists the depending one under "dependents" with the same tags. The edited state is stored as
// the staged state when it changed. The caller holds the repository's write token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/dependency/dependency_blob.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// A path the caller names as a dependency, with its tags; texts as the caller gave them.
struct DependencyTarget {
  std::string path;
  std::vector<std::string> tags;
};

struct FileDependencyRequest {
  std::string path;
  std::vector<DependencyTarget> dependencies;
};

// The number of (path, dependency) pairs that were not yet recorded. Unless `force`, a path that
// depends on itself, or a dependency that already reaches the path through the lists stored before
// the call, is refused before anything changes.
asio::awaitable<DependencyResult<uint64_t>> add_file_dependencies(RepositoryRef repository,
                                                                  std::vector<FileDependencyRequest> requests,
                                                                  bool force);

// The number of pairs whose entry was removed whole from the path's "dependencies" list; with tags
// only those tags go, and the entry with them when none remains.
asio::awaitable<DependencyResult<uint64_t>> remove_file_dependencies(RepositoryRef repository,
                                                                     std::vector<FileDependencyRequest> requests);

}  // namespace vesk::revision
