/*
 * Walks the dependency graph with one task per node expansion. `traverse_dependencies` alone owns
 * the reached set and spawns tasks, while each `expand` task reads the constant shared walk data
 * and returns the neighbours that pass the tag filter, with their depth. Results are joined one at
 * a time in one coroutine, so the set needs no lock.
 */
#include "revision/dependency/dependency_traversal.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/dependency/dependency_edge_event.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/metadata/internal_under.h"

namespace vesk::revision {
namespace {

using error_set::DependencyError;

using Reached = std::vector<std::pair<NodeId, uint32_t>>;

// Held through a shared pointer to const, so each task keeps the data alive for itself and none
// can alter it.
struct WalkShared {
  RepositoryRef repository;
  StateRef state;
  std::string key;
  std::vector<std::string> tags;
  bool report = false;
};

// Event 136 for the edge from `file` to `entry`, when the entry's path can be built.
asio::awaitable<void> report_edge(const WalkShared& walk, const std::string& file, const DependencyEntry& entry) {
  auto locating = dependency_node_path(walk.repository, walk.state, entry.node);
  std::optional<std::string> dependency = co_await std::move(locating);
  if (dependency) send_dependency_edge(file, std::move(*dependency), entry.tags);
}

asio::awaitable<DependencyResult<Reached>> expand(std::shared_ptr<const WalkShared> walk, NodeId node, uint32_t depth) {
  auto reading = read_file_dependencies(walk->repository, walk->state, node, walk->key);
  VESK_CO_TRY(list, co_await std::move(reading));
  // Stays empty when reporting is off or the node's path cannot be built; the edges are then
  // followed but not sent.
  std::optional<std::string> file;
  if (walk->report) {
    auto locating = dependency_node_path(walk->repository, walk->state, node);
    file = co_await std::move(locating);
  }
  Reached reached;
  for (const auto& entry : list) {
    if (!passes_tag_filter(entry, walk->tags)) continue;
    if (file) co_await report_edge(*walk, *file, entry);
    reached.emplace_back(entry.node, depth + 1);
  }
  co_return reached;
}

}  // namespace

bool passes_tag_filter(const DependencyEntry& entry, const std::vector<std::string>& filter) {
  if (filter.empty()) return true;
  return std::any_of(entry.tags.begin(), entry.tags.end(), [&filter](const std::string& tag) {
    return std::find(filter.begin(), filter.end(), tag) != filter.end();
  });
}

asio::awaitable<DependencyResult<std::unordered_set<NodeId>>> traverse_dependencies(RepositoryRef repository,
                                                                                    StateRef state,
                                                                                    DependencyWalk walk) {
  auto shared = std::make_shared<const WalkShared>(
      WalkShared{std::move(repository), std::move(state), std::move(walk.key), std::move(walk.tags), walk.report});
  base::JoinSet<DependencyResult<Reached>> tasks;
  for (NodeId node : walk.start) tasks.spawn(expand(shared, node, 0));
  std::unordered_set<NodeId> reached;
  std::optional<error_set::Traced<DependencyError>> failure;
  while (!tasks.empty()) {
    auto joining = tasks.join_next();
    auto joined = co_await std::move(joining);
    if (!joined) break;
    auto& outcome = *joined;
    // `outcome` tells whether the task itself ended well and `*outcome` whether the expansion did,
    // so both are checked. After a failure the loop goes on joining but spawns nothing more, and
    // later failures are dropped.
    if (!outcome) {
      if (!failure) {
        failure = internal_under<DependencyError>(
            error_set::internal_from_text<DependencyError>(outcome.error().message), "dependency traversal task join");
      }
      continue;
    }
    auto& result = *outcome;
    if (!result) {
      if (!failure) failure = std::move(result.error());
      continue;
    }
    if (failure) continue;
    for (const auto& [node, depth] : *result) {
      // Insertion comes first, so a node at the last depth is still returned though not expanded,
      // and one met again is not expanded again, which ends the walk on a cycle. With a limit of
      // 2, depth 1 passes (1 <= 1) and depth 2 does not; with 0 the unsigned subtraction wraps to
      // 4294967295 and every depth passes.
      if (reached.insert(node).second && depth <= walk.limit - 1) tasks.spawn(expand(shared, node, depth));
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return reached;
}

}  // namespace vesk::revision
