/*
 * Gathers one source per path into a text-keyed map, then sorts the entries and stages them one at
 * a time. Collecting first means a directory shared by several conflicts is staged once, and a
 * node can take the place of a directory entry under the same path. The first failed read or
 * staging call ends the loop, and this code does not undo the entries staged before it.
 */
#include "revision/realize/merge_conflict_paths.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/content/state_content_access.h"
#include "revision/realize/realize_staging.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kFailedToStageChange = error_set::msg::fs_realize::kFailedToStageChange;

// Where the node staged at one path comes from: none for a directory along the paths.
struct PathSource {
  // Stays null for a directory entry; an entry with a node needs it, and template_of fails without
  // it.
  StateRef state;
  NodeId node = kNoNode;
};

using PathSources = std::map<std::string, PathSource>;

// The state a side's node lives in: the incoming side reads the merge's source state when given,
// the local side its own state.
PathSource incoming_source(const MergeConflictInputs& inputs, const NodeChange& change) {
  return {inputs.source != nullptr ? inputs.source : change.to.state, change.to.node};
}

PathSource local_source(const MergeConflictInputs& inputs, const NodeChange& change) {
  return {change.to.state != nullptr ? change.to.state : inputs.source, change.to.node};
}

// Walks from the nearest parent upwards: "a/b/c.txt" adds "a/b", then "a", and stops before the
// empty root path. try_emplace leaves an existing entry alone, so a node already recorded at a
// parent's path is not turned back into a directory.
void add_directories(PathSources& sources, const RepoPath& path) {
  std::string_view parent = parent_text_of_path(path).value_or(std::string_view());
  while (!parent.empty()) {
    sources.try_emplace(std::string(parent));
    const size_t slash = parent.rfind('/');
    parent = slash == std::string_view::npos ? std::string_view() : parent.substr(0, slash);
  }
}

// A conflict path is staged with the node of its own change, else with the other side's; with
// neither (both deleted) it is left to the conflict's own task, which refuses it.
void add_conflict(PathSources& sources, const MergeConflictInputs& inputs, const NodeChangePair& conflict) {
  const auto& [source, target] = conflict;
  const PathSource incoming = incoming_source(inputs, source);
  const PathSource local = local_source(inputs, target);
  // Example: the local side deleted the file and the incoming side edited it, so target.to has no
  // node and the target path takes the incoming node.
  const PathSource for_target = conflict_side_present(target.to) ? local : incoming;
  const PathSource for_source = conflict_side_present(source.to) ? incoming : local;
  add_directories(sources, target.path);
  // Assignment, unlike try_emplace, replaces a directory entry or an earlier conflict's node at
  // this path.
  if (is_chain_node(for_target.node)) sources[std::string(target.path.text())] = for_target;
  // On a shared path the local node, when present, must stay; going on would overwrite it with the
  // incoming one.
  if (source.path == target.path) return;
  add_directories(sources, source.path);
  if (is_chain_node(for_source.node)) sources[std::string(source.path.text())] = for_source;
}

std::vector<std::pair<RepoPath, PathSource>> sorted_paths(const PathSources& sources) {
  std::vector<std::pair<RepoPath, PathSource>> paths;
  for (const auto& [text, source] : sources) paths.emplace_back(repo_path_from_str(text), source);
  // The map iterates in plain string order, which need not agree with repo_path_less, the order
  // used for staging.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const auto& a, const auto& b) { return repo_path_less(a.first, b.first); });
  return paths;
}

// A directory entry skips the read and yields a default Node whose only added flag is StagedMerge.
asio::awaitable<RealizeResult<Node>> template_of(const MergeConflictInputs& inputs, const PathSource& source) {
  Node record;
  if (is_chain_node(source.node)) {
    if (source.state == nullptr) {
      co_return std::unexpected(error_set::internal_from_text<RealizeError>(kFailedToStageChange));
    }
    StateRepositoryRef states = repository_states(inputs.repository);
    auto read = co_await read_node_in_state(source.state, *states, source.node);
    VESK_CO_TRY(node, forward<RealizeError>(std::move(read), kFailedToStageChange));
    record = node;
  }
  // Masking comes first so that flags from the node's own state are dropped: File plus other bits
  // becomes File | StagedMerge.
  record.flags = NodeFlags((record.flags & kConflictKindBits) | node_flags::StagedMerge);
  co_return record;
}

}  // namespace

// Both parameters are references held across suspensions, so the caller must keep them alive until
// the await completes.
asio::awaitable<RealizeResult<void>> stage_conflict_paths(const MergeConflictInputs& inputs,
                                                          const std::vector<NodeChangePair>& conflicts) {
  PathSources sources;
  for (const NodeChangePair& conflict : conflicts) add_conflict(sources, inputs, conflict);
  for (auto& [path, source] : sorted_paths(sources)) {
    VESK_CO_TRY(record, co_await template_of(inputs, source));
    if (is_chain_node(source.node)) {
      VESK_CO_TRY_VOID(co_await stage_realized_node(inputs.repository, inputs.staged, path, record,
                                                    kConflictFilterSelection, inputs.links));
    } else {
      VESK_CO_TRY_VOID(co_await stage_realized_directory(inputs.repository, inputs.staged, path, record,
                                                         kConflictFilterSelection, inputs.links));
    }
  }
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
