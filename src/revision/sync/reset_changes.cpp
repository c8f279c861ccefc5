#include "revision/sync/reset_changes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kLookupFailed = "Failed to look up a path of the current revision";
constexpr std::string_view kStagedLookupFailed = "Failed to look up a path of the staged state";

bool writes_non_directory(const NodeChange& change) {
  return change.action != NodeChangeAction::Delete && (change.to.flags & node_flags::File) != 0 &&
         (change.to.flags & node_flags::Link) == 0;
}

// The paths where the changes put something, each with whether it is a file.
std::unordered_map<std::string, bool> written_paths(const std::vector<NodeChange>& changes) {
  std::unordered_map<std::string, bool> written;
  for (const NodeChange& change : changes) {
    if (change.action != NodeChangeAction::Delete) written.emplace(change.path.text(), writes_non_directory(change));
  }
  return written;
}

// Whether the target puts something at `path`, or a file at a directory above it.
bool in_the_targets_way(RepoPath path, const std::unordered_map<std::string, bool>& written) {
  if (written.contains(std::string(path.text()))) return true;
  for (parent_view(path); !path.is_root(); parent_view(path)) {
    auto found = written.find(std::string(path.text()));
    if (found != written.end() && found->second) return true;
  }
  return false;
}

bool is_file_entry(NodeFlags flags) { return (flags & node_flags::File) != 0; }

// Whether `current` tracks the working entry a deletion would remove: it has a node at the path,
// and one of the entry's kind. A file standing where the revision has a directory (or the reverse)
// is not the tracked entry, and what it holds was never committed. A node reached through a link
// is taken as tracked.
asio::awaitable<StateResult<bool>> tracks_entry(const StateRef& current, StateRepository& states,
                                                const NodeChange& deletion) {
  auto finding = co_await find_node_link(current, states, deletion.path.text());
  if (!finding && finding.error().inner.is<error_set::NodeNotFound>()) co_return false;
  VESK_CO_TRY(found, std::move(finding));
  if (found.node == kNoNode) co_return false;
  if (!is_chain_node(found.node) || found.state_address != revision_state_address(*current)) co_return true;
  VESK_CO_TRY(node, co_await read_node_in_state(current, states, found.node));
  co_return is_file_entry(node.flags) == is_file_entry(deletion.from.flags);
}

// The staged state, or none when nothing is staged.
asio::awaitable<RealizeResult<StateRef>> load_staged_state(const RepositoryRef& repository,
                                                           const StateRepositoryRef& states) {
  auto anchor = co_await load_staged_anchor(repository);
  if (!anchor || !*anchor || **anchor == base::Address{}) co_return StateRef{};
  auto loading = deserialize_state(**anchor, *states);
  auto loaded = co_await std::move(loading);
  co_return forward<RealizeError>(std::move(loaded), "Failed to deserialize staged state");
}

// The removals the staged state holds, looked up path by path. Each directory is listed once, its
// children kept in name-hash order: a reset that deletes many files asks about the same directories
// again and again.
class StagedRemovals {
 public:
  StagedRemovals(StateRef staged, StateRepository& states) : staged_(std::move(staged)), states_(states) {}

  // Whether the staged state holds the removal of `path` or of a directory above it. Such a path may
  // hold a second node beside the removed one, for what the working tree put there since, so every
  // child of the name is looked at. Links are not followed: what lies in a linked repository is not
  // staged here.
  asio::awaitable<StateResult<bool>> removal_staged(RepoPath path) {
    std::vector<NodeId> level{kRootNode};
    while (!path.text().empty() && !level.empty()) {
      const uint64_t name_hash = hash_name_casefolded(pop_first_component(path));
      std::vector<NodeId> next;
      for (NodeId directory : level) {
        VESK_CO_TRY(named, co_await children_named(directory, name_hash));
        for (NodeId child : named) {
          VESK_CO_TRY(node, co_await read_node_in_state(staged_, states_, child));
          if (has_all(node.flags, node_flags::StagedDelete)) co_return true;
          if ((node.flags & (node_flags::File | node_flags::Link)) == 0) next.push_back(child);
        }
      }
      level = std::move(next);
    }
    co_return false;
  }

 private:
  asio::awaitable<StateResult<std::vector<NodeId>>> children_named(NodeId directory, uint64_t name_hash) {
    auto listing = listings_.find(directory);
    if (listing == listings_.end()) {
      VESK_CO_TRY(listed, co_await list_node_entries(staged_, states_, directory, true, false));
      sort_entries_by_name_hash(listed.entries);
      listing = listings_.emplace(directory, std::move(listed.entries)).first;
    }
    const std::vector<NodeEntry>& entries = listing->second;
    auto at = std::lower_bound(entries.begin(), entries.end(), name_hash,
                               [](const NodeEntry& entry, uint64_t hash) { return entry.name_hash < hash; });
    std::vector<NodeId> named;
    for (; at != entries.end() && at->name_hash == name_hash; ++at) named.push_back(at->id);
    co_return named;
  }

  StateRef staged_;
  StateRepository& states_;
  std::unordered_map<NodeId, std::vector<NodeEntry>> listings_;
};

}  // namespace

asio::awaitable<RealizeResult<std::vector<NodeChange>>> without_untracked_deletions(const RepositoryRef& repository,
                                                                                   const StateRef& current,
                                                                                   std::vector<NodeChange> changes) {
  const std::unordered_map<std::string, bool> written = written_paths(changes);
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(staged, co_await load_staged_state(repository, states));
  std::optional<StagedRemovals> removals;
  if (staged) removals.emplace(staged, *states);
  std::vector<NodeChange> kept;
  kept.reserve(changes.size());
  for (NodeChange& change : changes) {
    if (change.action == NodeChangeAction::Delete && !in_the_targets_way(change.path, written)) {
      auto naming = co_await tracks_entry(current, *states, change);
      VESK_CO_TRY(tracked, forward<RealizeError>(std::move(naming), kLookupFailed));
      if (!tracked) continue;
      if (removals) {
        auto looking = co_await removals->removal_staged(change.path);
        VESK_CO_TRY(removed, forward<RealizeError>(std::move(looking), kStagedLookupFailed));
        if (removed) continue;
      }
    }
    kept.push_back(std::move(change));
  }
  co_return kept;
}

}  // namespace vesk::revision
