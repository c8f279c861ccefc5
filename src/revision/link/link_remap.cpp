/*
 * Rewrites paths by cutting as many bytes as the target path has and putting the rest behind the
 * link path. The cut compares nothing: the change list relies on its caller's limit to the target,
 * while conflicts are filtered here first.
 */
#include "revision/link/link_remap.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vesk::revision {
namespace {

// With target "src" (cut 3), "src/a.c" leaves "/a.c" to go behind the link path.
RepoPath remapped(const RepoPath& link_path, size_t cut, const RepoPath& path) {
  std::string_view rest = path.text();
  // Cutting more than the view holds is undefined, so a shorter path leaves an empty rest.
  rest.remove_prefix(std::min(cut, rest.size()));
  return repo_path_from_parts(link_path.text(), rest);
}

// The slash test keeps "srcs/a" out of target "src", as its byte 3 is 's'.
bool at_or_below(const RepoPath& target_path, const RepoPath& path) {
  const std::string_view target = target_path.lower();
  const std::string_view text = path.lower();
  if (target.empty()) return true;
  if (!text.starts_with(target)) return false;
  return text.size() == target.size() || text[target.size()] == '/';
}

void remap_change(const RepoPath& link_path, size_t cut, NodeChange& change) {
  change.path = remapped(link_path, cut, change.path);
  if (change.from_path) change.from_path = remapped(link_path, cut, *change.from_path);
}

bool change_below(const RepoPath& target_path, const NodeChange& change) {
  return at_or_below(target_path, change.path) && (!change.from_path || at_or_below(target_path, *change.from_path));
}

}  // namespace

std::shared_ptr<std::vector<NodeChange>> remap_changes_to_link_path(RepoPath link_path, RepoPath target_path,
                                                                    std::vector<NodeChange> changes) {
  const size_t cut = target_path.text().size();
  for (NodeChange& change : changes) remap_change(link_path, cut, change);
  return std::make_shared<std::vector<NodeChange>>(std::move(changes));
}

std::vector<NodeChangePair> remap_conflicts_to_link_path(const RepoPath& link_path, const RepoPath& target_path,
                                                         std::vector<NodeChangePair> conflicts) {
  const size_t cut = target_path.text().size();
  // Filtering comes before the rewrite, because the target test only fits paths as the linked
  // repository names them.
  std::erase_if(conflicts, [&](const NodeChangePair& conflict) {
    return !change_below(target_path, conflict.first) || !change_below(target_path, conflict.second);
  });
  for (NodeChangePair& conflict : conflicts) {
    remap_change(link_path, cut, conflict.first);
    remap_change(link_path, cut, conflict.second);
  }
  return conflicts;
}

}  // namespace vesk::revision
