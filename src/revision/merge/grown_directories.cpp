/*
 * Finds directory deletions among the incoming changes that would take away work the target side
 * did below them, and drops those deletions from the list. It first reduces the deletions to the
 * outermost directories, then compares base and target below each of these and collects the parent
 * directories of what the target added or changed. A deletion whose directory is in that set is
 * erased. File deletions are left in the list.
 */
#include "revision/merge/grown_directories.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "revision/diff/state_diff_paths.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// A deleted node exists only on the `from` side, so its kind is read there: neither file nor link
// means directory.
bool is_directory_deletion(const NodeChange& change) {
  return change.action == NodeChangeAction::Delete && (change.from.flags & (node_flags::File | node_flags::Link)) == 0;
}

// Whether `path` lies below one of `directories` (whole components).
bool below_any(std::string_view path, const std::unordered_set<std::string>& directories) {
  // Cuts off one component per round and never tests `path` itself: "a/b/c" is looked up as "a/b",
  // then "a". "ab/c" does not match "a".
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    if (directories.count(std::string(path)) != 0) return true;
  }
  return false;
}

// The outermost removed directories: a removal reports every node below it as well.
std::vector<RepoPath> outermost_removals(const std::vector<NodeChange>& changes) {
  std::unordered_set<std::string> removed;
  std::vector<RepoPath> outermost;
  for (const NodeChange& change : changes) {
    if (!is_directory_deletion(change)) continue;
    const std::string_view path = change.path.text();
    // Relies on the sorted order, in which a directory precedes what lies below it. Deletions of
    // "a", "a/b" and "d" give "a" and "d".
    if (!below_any(path, removed)) outermost.push_back(change.path);
    removed.emplace(path);
  }
  return outermost;
}

void add_ancestors(std::string_view path, std::unordered_set<std::string>& grown) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    // A directory already in the set was added along with its own ancestors, so the walk can stop:
    // after "a/b/x", the path "a/b/y" stops at "a/b".
    if (!grown.emplace(path).second) return;
  }
}

}  // namespace

asio::awaitable<MergeResult<void>> keep_grown_directories(RepositoryRef repository, StateRef base, StateRef target,
                                                          std::vector<NodeChange>& changes) {
  std::unordered_set<std::string> grown;
  for (RepoPath& directory : outermost_removals(changes)) {
    auto collecting = collect_state_diff(repository, base, repository, target, std::move(directory),
                                         kStreamingDiffFilters);
    auto collected = co_await std::move(collecting);
    VESK_CO_TRY(below, forward<MergeError>(std::move(collected), "comparing a removed directory with the target"));
    for (const NodeChange& change : below) {
      // What the target deleted as well is no reason to keep a directory.
      if (change.action != NodeChangeAction::Delete) add_ancestors(change.path.text(), grown);
    }
  }
  if (grown.empty()) co_return MergeResult<void>{};
  // With "a", "a/b" and "a/c" deleted and "a/b/new" added by the target, the deletions of "a" and
  // "a/b" go and that of "a/c" stays. The remaining changes keep their order.
  std::erase_if(changes, [&grown](const NodeChange& change) {
    return is_directory_deletion(change) && grown.count(std::string(change.path.text())) != 0;
  });
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
