// The transitive walk of the dependency graph of one state: from start nodes along the lists of one
// key ("dependencies" forward, "dependents" backward), only along entries that pass a tag filter, to
// a depth limit. Every expansion is a task of its own; the walk waits for all of them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/dependency/dependency_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// An empty filter passes every entry; otherwise an entry passes when one of its tags equals one of
// the filter's.
bool passes_tag_filter(const DependencyEntry& entry, const std::vector<std::string>& filter);

struct DependencyWalk {
  std::vector<NodeId> start;
  std::string key;
  std::vector<std::string> tags;
  // Start nodes have depth 0; a node reached at depth d is expanded only when d <= limit - 1 in
  // 32-bit arithmetic, so 0 expands every depth.
  uint32_t limit = 0;
  bool report = false;  // every edge followed is sent to the caller (event 136)
};

// The nodes reached through one edge or more (start nodes only when an edge reaches them); each is
// expanded at most once after it was reached. The first failure is returned once every running
// expansion has ended.
asio::awaitable<DependencyResult<std::unordered_set<NodeId>>> traverse_dependencies(RepositoryRef repository,
                                                                                    StateRef state,
                                                                                    DependencyWalk walk);

}  // namespace vesk::revision
