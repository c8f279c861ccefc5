#include "revision/path/path_walk.h"

#include <utility>

namespace vesk::revision {
namespace {

// Extends the walk's prefix by one component, taking the next path (from the end) when the one being
// consumed is used up; false when every path is taken.
bool extend_walk_prefix(SortedPathWalk& walk) {
  while (walk.current.is_root()) {
    if (walk.taken == walk.paths.size()) return false;
    walk.current = walk.paths[walk.paths.size() - 1 - walk.taken];
    ++walk.taken;
    walk.prefix = new_path_buffers();
  }
  push_path_component(walk.prefix, pop_first_component(walk.current));
  return true;
}

// Whether the prefix is the path yielded last or one of its ancestors.
bool covered_by_last(const SortedPathWalk& walk) {
  return paths_overlap(walk.prefix.text, walk.last_yielded.text) &&
         walk.last_yielded.text.size() >= walk.prefix.text.size();
}

}  // namespace

std::optional<RepoPath> next_path_walk_entry(SortedPathWalk& walk) {
  do {
    if (!extend_walk_prefix(walk)) return std::nullopt;
  } while (covered_by_last(walk));
  walk.last_yielded = walk.prefix;
  RepoPathBuf copy = walk.prefix;
  return repo_path_from_buffers(std::move(copy));
}

}  // namespace vesk::revision
