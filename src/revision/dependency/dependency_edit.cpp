/*
 * Edits file dependencies in the working state and stages the result. Both entry points open the
 * state, turn paths into nodes, and rewrite the depending nodes' own lists first while collecting
 * the mirror changes in a `ReverseChanges` map. `apply_reverse` then updates the dependents lists,
 * and only after it succeeds is the state handed to `store_staged_dependency_state`, so an error
 * on the way returns before anything is staged. Adding also resolves every path and checks for
 * cycles before its first write.
 */
#include "revision/dependency/dependency_edit.h"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "revision/anchor/working_state.h"
#include "revision/content/state_content_access.h"
#include "revision/dependency/dependency_path.h"
#include "revision/dependency/dependency_staged_state.h"
#include "revision/dependency/dependency_traversal.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::DependencyError;

// The opened state stays paired with the addresses read from the anchor, because staging needs
// them again after the edits.
struct WorkingState {
  StateRef state;
  WorkingStateAddresses addresses;
};

// The depending nodes (with their tags) each dependency node's "dependents" list is to change by.
using ReverseChanges = std::unordered_map<NodeId, std::vector<std::pair<NodeId, std::vector<std::string>>>>;

// `dependencies` runs parallel to the request's own list: position d here is the node of the
// request's target d, which is how `add_file_dependencies` finds the matching tags again.
struct ResolvedRequest {
  NodeId node = 0;
  std::vector<NodeId> dependencies;
};

asio::awaitable<DependencyResult<WorkingState>> open_working_state(RepositoryRef repository) {
  auto anchoring = load_working_state_addresses(repository);
  auto anchors = co_await std::move(anchoring);
  VESK_CO_TRY(addresses, forward<DependencyError>(std::move(anchors), "deserializing current anchor"));
  StateRepositoryRef states = repository_states(std::move(repository));
  auto opening = deserialize_state(addresses.chosen, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<DependencyError>(std::move(opened), "deserializing state"));
  co_return WorkingState{std::move(state), addresses};
}

error_set::Traced<DependencyError> invalid(std::string reason) {
  return error_set::new_traced<DependencyError>(error_set::InvalidArguments{std::move(reason)});
}

// Stops at the first path that fails and writes nothing, so a bad path in the last request leaves
// the first one unapplied too. `requests` is held by reference across the awaits, so the caller
// must keep it alive until the result arrives.
asio::awaitable<DependencyResult<std::vector<ResolvedRequest>>> resolve_all(
    RepositoryRef repository, StateRef state, const std::vector<FileDependencyRequest>& requests) {
  std::vector<ResolvedRequest> resolved;
  for (const auto& request : requests) {
    auto resolving = resolve_dependency_path(repository, state, request.path);
    VESK_CO_TRY(node, co_await std::move(resolving));
    ResolvedRequest entry{node, {}};
    for (const auto& dependency : request.dependencies) {
      auto finding = resolve_dependency_path(repository, state, dependency.path);
      VESK_CO_TRY(target, co_await std::move(finding));
      entry.dependencies.push_back(target);
    }
    resolved.push_back(std::move(entry));
  }
  co_return resolved;
}

// Refuses a self-dependency and a dependency from which the depending node is already reached.
asio::awaitable<DependencyResult<void>> check_no_cycle(RepositoryRef repository, StateRef state, NodeId node,
                                                       NodeId dependency) {
  // The walk returns its start node only when an edge leads back to it, so node 5 asked to depend
  // on itself would pass the search below if no stored edge reached it. It is caught here instead.
  if (node == dependency) co_return std::unexpected(invalid(fmt::format("direct self-dependency on node {}", node)));
  // No tags and a limit of 0 make the walk follow entries whatever their tags and depth. If node 2
  // lists 3 and 3 lists 1, a request for 1 -> 2 walks from 2, reaches 3 and 1, and is refused as
  // "node 1 -> 2 -> ... -> 1".
  DependencyWalk walk{{dependency}, std::string(kDependenciesKey), {}, 0};
  auto walking = traverse_dependencies(std::move(repository), std::move(state), std::move(walk));
  VESK_CO_TRY(reached, co_await std::move(walking));
  if (reached.contains(node)) {
    co_return std::unexpected(invalid(fmt::format("node {0} -> {1} -> ... -> {0}", node, dependency)));
  }
  co_return DependencyResult<void>{};
}

// Changes are grouped by dependency, so each dependents list is read and written once however many
// nodes in the call refer to it. The map's iteration order is unspecified, which does not matter
// because each key touches a different node's list.
asio::awaitable<DependencyResult<void>> apply_reverse(RepositoryRef repository, StateRef state, ReverseChanges changes,
                                                      bool adding) {
  for (auto& change : changes) {
    const NodeId dependency = change.first;
    auto reading = read_file_dependencies(repository, state, dependency, std::string(kDependentsKey));
    VESK_CO_TRY(list, co_await std::move(reading));
    for (const auto& depending : change.second) {
      if (adding) {
        add_dependency_entry(list, depending.first, depending.second);
      } else {
        remove_dependency_entry(list, depending.first, depending.second);
      }
    }
    auto writing = write_file_dependencies(repository, state, dependency, std::string(kDependentsKey), std::move(list));
    VESK_CO_TRY_VOID(co_await std::move(writing));
  }
  co_return DependencyResult<void>{};
}

}  // namespace

asio::awaitable<DependencyResult<uint64_t>> add_file_dependencies(RepositoryRef repository,
                                                                  std::vector<FileDependencyRequest> requests,
                                                                  bool force) {
  auto opening = open_working_state(repository);
  VESK_CO_TRY(working, co_await std::move(opening));
  auto resolving = resolve_all(repository, working.state, requests);
  VESK_CO_TRY(resolved, co_await std::move(resolving));
  // This loop ends before the first list is written, so the walks see the lists as they were when
  // the state was opened, not half-edited ones. With `force` the condition fails at once and no
  // walk runs.
  for (size_t r = 0; r < resolved.size() && !force; ++r) {
    for (NodeId dependency : resolved[r].dependencies) {
      auto checking = check_no_cycle(repository, working.state, resolved[r].node, dependency);
      VESK_CO_TRY_VOID(co_await std::move(checking));
    }
  }
  uint64_t added = 0;
  ReverseChanges reverse;
  for (size_t r = 0; r < resolved.size(); ++r) {
    const NodeId node = resolved[r].node;
    // Read inside the loop, not up front: when two requests name the same path, the second must
    // start from the list the first has just written, or its own write would drop those entries.
    auto reading = read_file_dependencies(repository, working.state, node, std::string(kDependenciesKey));
    VESK_CO_TRY(list, co_await std::move(reading));
    for (size_t d = 0; d < resolved[r].dependencies.size(); ++d) {
      const NodeId dependency = resolved[r].dependencies[d];
      const auto& tags = requests[r].dependencies[d].tags;
      // Must be asked before the entry is added, or no pair would ever count as new. Adding tags
      // to a pair already recorded leaves `added` alone, so the call can return 0 and still change
      // the state.
      if (!has_dependency_entry(list, dependency)) ++added;
      add_dependency_entry(list, dependency, tags);
      reverse[dependency].emplace_back(node, tags);
    }
    auto writing = write_file_dependencies(repository, working.state, node, std::string(kDependenciesKey), std::move(list));
    VESK_CO_TRY_VOID(co_await std::move(writing));
  }
  auto reversing = apply_reverse(repository, working.state, std::move(reverse), true);
  VESK_CO_TRY_VOID(co_await std::move(reversing));
  auto storing = store_staged_dependency_state(repository, working.state, working.addresses);
  VESK_CO_TRY_VOID(co_await std::move(storing));
  co_return added;
}

asio::awaitable<DependencyResult<uint64_t>> remove_file_dependencies(RepositoryRef repository,
                                                                     std::vector<FileDependencyRequest> requests) {
  auto opening = open_working_state(repository);
  VESK_CO_TRY(working, co_await std::move(opening));
  uint64_t removed = 0;
  ReverseChanges reverse;
  // Unlike adding, paths are resolved as the loop goes, so a later path can fail after earlier
  // lists were rewritten. Those edits are in the in-memory state only, and the early return skips
  // the staging call.
  for (const auto& request : requests) {
    auto resolving = resolve_dependency_path(repository, working.state, request.path);
    VESK_CO_TRY(node, co_await std::move(resolving));
    auto reading = read_file_dependencies(repository, working.state, node, std::string(kDependenciesKey));
    VESK_CO_TRY(list, co_await std::move(reading));
    for (const auto& target : request.dependencies) {
      auto finding = resolve_dependency_path(repository, working.state, target.path);
      VESK_CO_TRY(dependency, co_await std::move(finding));
      if (remove_dependency_entry(list, dependency, target.tags)) ++removed;
      // Queued even when the entry was not removed whole. Taking tag `a` from an entry tagged `a`
      // and `b` keeps the entry and does not raise `removed`, yet the dependents side must lose
      // `a` as well to keep both lists alike.
      reverse[dependency].emplace_back(node, target.tags);
    }
    auto writing = write_file_dependencies(repository, working.state, node, std::string(kDependenciesKey), std::move(list));
    VESK_CO_TRY_VOID(co_await std::move(writing));
  }
  auto reversing = apply_reverse(repository, working.state, std::move(reverse), false);
  VESK_CO_TRY_VOID(co_await std::move(reversing));
  auto storing = store_staged_dependency_state(repository, working.state, working.addresses);
  VESK_CO_TRY_VOID(co_await std::move(storing));
  co_return removed;
}

}  // namespace vesk::revision
