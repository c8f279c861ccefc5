/*
 * Keeps the directories a walk is inside of as a linked chain, searched from the innermost
 * outwards for a repeat.
 */
#include "revision/util/walk_ancestry.h"

#include <string>

#include "base/log/log.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kWalkTarget = "vesk_revision::util::fs";

}  // namespace

WalkAncestry WalkAncestry::entered(const struct stat& metadata) const {
  WalkAncestry inner;
  // The new link points at the existing chain and leaves it unchanged, so sibling directories can
  // each extend the same ancestry.
  inner.innermost_ = std::make_shared<const Directory>(Directory{metadata.st_dev, metadata.st_ino, innermost_});
  return inner;
}

bool WalkAncestry::loops_back(const struct stat& metadata, std::string_view path) const {
  for (const Directory* directory = innermost_.get(); directory != nullptr; directory = directory->outer.get()) {
    // Inode numbers are unique only within one device, so both must match.
    if (directory->device == metadata.st_dev && directory->inode == metadata.st_ino) {
      VESK_LOG_WARN(kWalkTarget, "Skipping {}: it leads back to a directory that contains it", path);
      return true;
    }
  }
  return false;
}

WalkAncestry ancestry_above(const std::filesystem::path& root, RepoPath path) {
  WalkAncestry ancestry;
  if (path.is_root()) return ancestry;
  std::filesystem::path directory = root;
  for (;;) {
    struct stat metadata {};
    if (::stat(directory.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) return ancestry;
    ancestry = ancestry.entered(metadata);
    // For "a/b" the root and root/a are entered; popping b then empties the path, so the start
    // itself is left out.
    const std::string_view component = pop_first_component(path);
    if (path.is_root()) return ancestry;
    directory /= std::string(component);
  }
}

}  // namespace vesk::revision
