#include "revision/link/link_remap.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vesk::revision {
namespace {

RepoPath remapped(const RepoPath& link_path, size_t cut, const RepoPath& path) {
  std::string_view rest = path.text();
  rest.remove_prefix(std::min(cut, rest.size()));
  return repo_path_from_parts(link_path.text(), rest);
}

}  // namespace

std::shared_ptr<std::vector<NodeChange>> remap_changes_to_link_path(RepoPath link_path, RepoPath target_path,
                                                                    std::vector<NodeChange> changes) {
  const size_t cut = target_path.text().size();
  for (NodeChange& change : changes) {
    change.path = remapped(link_path, cut, change.path);
    if (change.from_path) change.from_path = remapped(link_path, cut, *change.from_path);
  }
  return std::make_shared<std::vector<NodeChange>>(std::move(changes));
}

}  // namespace vesk::revision
