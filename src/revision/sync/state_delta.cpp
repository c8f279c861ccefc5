/*
 * Works out which node changes take the working tree to a target state and has them written. A
 * reset scans the working tree against the target, while a plain or forced sync diffs the current
 * state against it. Either way the result is one change list, narrowed to the given root files and
 * their dependencies if there are some, checked against local files unless the sync is forced or a
 * reset, and then realized. Narrowing comes before the check, so local edits outside the
 * dependency set are not looked at. A failing step ends the run before the write is started.
 */
#include "revision/sync/state_delta.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/change/node_change.h"
#include "revision/content/state_content_access.h"
#include "revision/dependency/dependency_edge_event.h"
#include "revision/dependency/dependency_traversal.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/realize/check_changes.h"
#include "revision/realize/realize_changes.h"
#include "revision/realize/working_tree_checks.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/node_lookup.h"
#include "revision/sync/reset_changes.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kStateDeltaTarget = "vesk_revision::fs::realize";
// Shared by root lookup, the recursive walk and the direct reading, so a failure in any of them
// reaches the caller under the same context.
constexpr std::string_view kDependencySetContext = "Failed to resolve dependency set";
// 135 carries the number of root paths given and 137 the size of the finished set; edge events
// (136) from the direct reading fall between them.
constexpr uint32_t kDependencySetBegin = 135;
constexpr uint32_t kDependencySetEnd = 137;
constexpr std::string_view kDependenciesKey = "dependencies";

// The working tree is compared with the target; `current` is the revision the time records were
// made against, so a record vouches for a file only where the target holds the same content there.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_from_working_tree(RepositoryRef repository,
                                                                                 StateRef current, StateRef target,
                                                                                 uint16_t filter_selection) {
  VESK_LOG_INFO(kStateDeltaTarget, "Calculating deltas from filesystem -> {}", state_revision_number(*target));
  // The lowest filter bit is forced on for this scan whatever the caller chose, so a selection of
  // 4 goes in as 5. The cast is needed because the `|` yields a wider integer.
  auto scanning = working_tree_changes_to_state(std::nullopt, repository, target, std::move(current),
                                                static_cast<uint16_t>(filter_selection | 1u));
  auto scanned = co_await std::move(scanning);
  co_return forward<RealizeError>(std::move(scanned),
                                  "Failed to calculate delta changes between file system and target state");
}

// Only recorded states are compared here, so edits made on disk do not show up in this list. That
// is why `realize_state_delta` has it checked against the working tree before writing, unless
// forced.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_between_states(RepositoryRef repository,
                                                                              StateRef current, StateRef target,
                                                                              uint16_t filter_selection) {
  VESK_LOG_INFO(kStateDeltaTarget, "Calculating deltas {} -> {}", state_revision_number(*current),
                state_revision_number(*target));
  auto diffing = collect_state_diff(repository, current, repository, target, std::nullopt, filter_selection);
  auto diffed = co_await std::move(diffing);
  co_return forward<RealizeError>(std::move(diffed), "Failed to calculate delta changes between states");
}

// Resolves the paths in the order given and stops at the first that fails. A path given twice
// yields its id twice, which the set built in `resolve_dependency_set` collapses.
asio::awaitable<RealizeResult<std::vector<NodeId>>> find_root_nodes(const RepositoryRef& repository,
                                                                   const StateRef& target,
                                                                   const std::vector<std::string>& root_files) {
  const StateRepositoryRef states = repository_states(repository);
  std::vector<NodeId> roots;
  for (const std::string& path : root_files) {
    auto finding = find_node_link_recursive(target, *states, path, kRootNode);
    auto found = co_await std::move(finding);
    // A failed lookup of whatever cause, the tree's root and the "no node" id all end as
    // `FileNotFound` naming the path, so past this point each id stands for an entry below the
    // root.
    if (!found || found->node == kRootNode || found->node == kNoNode) {
      auto missing = error_set::new_traced<RealizeError>(error_set::FileNotFound{path});
      co_return std::unexpected(error_set::add_context(std::move(missing), kDependencySetContext));
    }
    roots.push_back(found->node);
  }
  co_return roots;
}

// Event 136 for an edge from a root, when both paths can be built.
asio::awaitable<void> report_direct_edge(const RepositoryRef& repository, const StateRef& target, NodeId root,
                                         const DependencyEntry& entry) {
  auto locating_file = dependency_node_path(repository, target, root);
  std::optional<std::string> file = co_await std::move(locating_file);
  if (!file) co_return;
  auto locating_dependency = dependency_node_path(repository, target, entry.node);
  std::optional<std::string> dependency = co_await std::move(locating_dependency);
  if (dependency) send_dependency_edge(std::move(*file), std::move(*dependency), entry.tags);
}

// The direct dependencies of the roots that pass the tag filter; the depth limit plays no part.
asio::awaitable<RealizeResult<void>> add_direct_dependencies(const RepositoryRef& repository, const StateRef& target,
                                                             const std::vector<NodeId>& roots,
                                                             const std::vector<std::string>& tags,
                                                             std::unordered_set<NodeId>& included) {
  for (NodeId root : roots) {
    auto reading = read_file_dependencies(repository, target, root, std::string(kDependenciesKey));
    auto read = co_await std::move(reading);
    VESK_CO_TRY(entries, forward<RealizeError>(std::move(read), kDependencySetContext));
    for (const DependencyEntry& entry : entries) {
      // The order of the two tests matters: an entry the tags reject is not inserted, so another
      // root may still bring the same node in. An insert that finds the node present skips the
      // event: if A and B both depend on C, only A's edge is reported, and an edge leading to
      // another root is not.
      if (!passes_tag_filter(entry, tags) || !included.insert(entry.node).second) continue;
      co_await report_direct_edge(repository, target, root, entry);
    }
  }
  co_return RealizeResult<void>{};
}

// The node ids of the target that the sync may touch: the roots and what they depend on.
asio::awaitable<RealizeResult<std::unordered_set<NodeId>>> resolve_dependency_set(const RepositoryRef& repository,
                                                                                 const StateRef& target,
                                                                                 const SyncOptions& options) {
  base::send_call_event_data(kDependencySetBegin, static_cast<uint64_t>(options.root_files.size()));
  VESK_CO_TRY(roots, co_await find_root_nodes(repository, target, options.root_files));
  // Starting from the roots keeps their own changes in the sync even when they have no
  // dependencies.
  std::unordered_set<NodeId> included(roots.begin(), roots.end());
  if (options.dependency_recursive) {
    DependencyWalk walk{roots, std::string(kDependenciesKey), options.dependency_tags, options.dependency_depth_limit,
                        true};
    auto walking = traverse_dependencies(repository, target, std::move(walk));
    auto walked = co_await std::move(walking);
    VESK_CO_TRY(reached, forward<RealizeError>(std::move(walked), kDependencySetContext));
    included.insert(reached.begin(), reached.end());
  } else {
    auto adding = add_direct_dependencies(repository, target, roots, options.dependency_tags, included);
    VESK_CO_TRY_VOID(co_await std::move(adding));
  }
  base::send_call_event_data(kDependencySetEnd, static_cast<uint64_t>(included.size()));
  co_return included;
}

// A deletion is looked up by its `from` node, every other action by its `to` node. With 4 and 9
// included, a modification whose `to` node is 9 stays and one with 7 goes. The remaining changes
// keep their order.
void keep_included(std::vector<NodeChange>& changes, const std::unordered_set<NodeId>& included) {
  const size_t before = changes.size();
  std::erase_if(changes, [&](const NodeChange& change) {
    const NodeId node = change.action == NodeChangeAction::Delete ? change.from.node : change.to.node;
    return !included.contains(node);
  });
  VESK_LOG_INFO(kStateDeltaTarget, "Dependency filter: {} of {} changes in inclusion set", changes.size(), before);
}

}  // namespace

// `force` and `reset` both skip the check and let the write replace obstacles, but only `reset`
// takes its changes from the working tree. An empty `root_files` means no narrowing, and the
// dependency options are then not read.
asio::awaitable<RealizeResult<void>> realize_state_delta(std::shared_ptr<const FilesystemProvider> root,
                                                         RepositoryRef repository, StateRef current, StateRef target,
                                                         SyncOptions options) {
  RealizeResult<std::vector<NodeChange>> computed;
  if (options.reset) {
    auto scanned = co_await changes_from_working_tree(repository, current, target, options.filter_selection);
    VESK_CO_TRY(found, std::move(scanned));
    // Measured against the target, an untracked file looks like something to delete. This step
    // takes such deletions out, so a reset leaves those files in place.
    computed = co_await without_untracked_deletions(repository, current, std::move(found));
  } else {
    computed = co_await changes_between_states(repository, current, target, options.filter_selection);
  }
  VESK_CO_TRY(changes, std::move(computed));
  if (!options.root_files.empty()) {
    VESK_CO_TRY(included, co_await resolve_dependency_set(repository, target, options));
    keep_included(changes, included);
  }
  NodeChangeList list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
  // The check may hand back a different list, which replaces the computed one for the write.
  if (!list->empty() && !options.force && !options.reset) {
    VESK_LOG_INFO(kStateDeltaTarget, "Verifying {} changes with local file system", list->size());
    auto checking = changes_safe_for_working_tree(repository, root, std::move(list), options.forward_changes);
    VESK_CO_TRY(kept, co_await std::move(checking));
    list = std::move(kept);
  }
  // Reached with an empty list too. A dry run comes through here as well, after the same
  // computing, narrowing and checking as a real one.
  auto writing = write_changes_to_working_tree(std::move(repository), std::move(root), std::move(list),
                                               options.dry_run, options.force || options.reset);
  co_return co_await std::move(writing);
}

// The scan describes how the working tree differs from `target`; callers need the way back, so the
// changes are inverted. A file found only on disk is an addition to the scan and a deletion in the
// result. Sorting comes last, so the path order is that of the inverted changes.
asio::awaitable<StateResult<std::vector<NodeChange>>> working_tree_changes_to_state(std::optional<RepoPath> path,
                                                                                   RepositoryRef repository,
                                                                                   StateRef target, StateRef reference,
                                                                                   uint16_t filter_selection) {
  // `repository` serves both sides of the scan and is therefore copied twice; moving it into one
  // argument could leave the other empty.
  auto scanning = scan_filesystem_deltas(std::move(path), repository, std::move(target), repository,
                                         std::move(reference), nullptr, filter_selection, 0);
  auto scanned = co_await std::move(scanning);
  VESK_CO_TRY(result, std::move(scanned));
  std::vector<NodeChange> changes = std::move(result.changes);
  invert_changes(changes);
  sort_changes_by_path(changes);
  co_return changes;
}

asio::awaitable<RealizeResult<NodeChangeList>> changes_safe_for_working_tree(
    RepositoryRef repository, std::shared_ptr<const FilesystemProvider> root, NodeChangeList changes,
    bool keep_local_changes) {
  // Kept as a local so that the checks live in this frame until the awaited run has ended.
  auto checks = working_tree_checks(std::move(repository), std::move(root));
  auto checking = check_changes_against_working_tree(std::move(changes), checks, keep_local_changes);
  co_return co_await std::move(checking);
}

// `dry_run` becomes `stage_only`; options not set here keep their defaults. Each call gets a
// progress object of its own.
asio::awaitable<RealizeResult<void>> write_changes_to_working_tree(RepositoryRef repository,
                                                                   std::shared_ptr<const FilesystemProvider> root,
                                                                   NodeChangeList changes, bool dry_run,
                                                                   bool replace_obstacles) {
  RealizeOptions realize_options;
  realize_options.stage_only = dry_run;
  realize_options.replace_obstacles = replace_obstacles;
  auto realizing = realize_changes(std::move(repository), std::move(root), std::move(changes), nullptr,
                                   new_realize_progress(), realize_options);
  co_return co_await std::move(realizing);
}

}  // namespace vesk::revision
