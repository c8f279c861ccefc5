// Listing what files depend on (or, reversed, what depends on them) in one state: the direct
// entries of each path's list, and on request the nodes reached by following the lists further.
// Reads only; the whole listing is built before the caller reports any of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/dependency/dependency_blob.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct DependencyListRequest {
  std::vector<std::string> paths;
  // None: the staged state, else the current revision.
  std::optional<std::string> revision;
  RevisionLookup lookup;
  bool recursive = false;
  bool reverse = false;
  std::vector<std::string> tags;
  // With `recursive`: the levels listed counted from the path (1 direct only); 0 no limit.
  uint32_t depth_limit = 0;
};

struct DependencyListEntry {
  // The repository path of the entry's node.
  std::string path;
  // All tags stored with a direct entry; none for a transitive one.
  std::vector<std::string> tags;
  NodeId node = 0;
  bool transitive = false;
};

struct DependencyPathListing {
  // As the caller gave it.
  std::string path;
  NodeId node = 0;
  // Direct entries first in ascending node id, then transitive ones in no fixed order.
  std::vector<DependencyListEntry> entries;
};

asio::awaitable<DependencyResult<std::vector<DependencyPathListing>>> list_file_dependencies(
    RepositoryRef repository, DependencyListRequest request);

}  // namespace vesk::revision
