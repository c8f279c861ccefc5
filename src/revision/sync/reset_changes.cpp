#include "revision/sync/reset_changes.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/layer/layer_path_match.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kLookupFailed = "Failed to look up a path of the current revision";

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

}  // namespace

asio::awaitable<RealizeResult<std::vector<NodeChange>>> without_untracked_deletions(const RepositoryRef& repository,
                                                                                   const StateRef& current,
                                                                                   std::vector<NodeChange> changes) {
  const std::unordered_map<std::string, bool> written = written_paths(changes);
  const StateRepositoryRef states = repository_states(repository);
  std::vector<NodeChange> kept;
  kept.reserve(changes.size());
  for (NodeChange& change : changes) {
    if (change.action == NodeChangeAction::Delete && !in_the_targets_way(change.path, written)) {
      auto naming = co_await state_names_path(current, *states, change.path);
      VESK_CO_TRY(tracked, forward<RealizeError>(std::move(naming), kLookupFailed));
      if (!tracked) continue;
    }
    kept.push_back(std::move(change));
  }
  co_return kept;
}

}  // namespace vesk::revision
