// The directories a working-tree walk is inside of, by (device, inode): the one it lists and every
// one it entered on its way down. Walks follow symbolic links to directories, so a link that leads
// back to one of them would make the walk enter the same directories again without end; a walk
// asks here before it enters a directory and passes over one it is already inside of. An immutable
// value: copies share their ancestors and may travel to other tasks and threads.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "revision/path/repo_path.h"

namespace vesk::revision {

class WalkAncestry {
 public:
  WalkAncestry() = default;

  // This ancestry with the directory that `metadata` describes entered below the others.
  WalkAncestry entered(const struct stat& metadata) const;

  // Whether the directory that `metadata` describes is one the walk is inside of; when it is, a
  // warning naming `path` (the entry that leads there) is logged, and the walk passes it over.
  bool loops_back(const struct stat& metadata, std::string_view path) const;

 private:
  struct Directory {
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<const Directory> outer;
  };
  std::shared_ptr<const Directory> innermost_;
};

// The ancestry of a walk that starts at `path` below the working tree `root`: the root and every
// directory on the way down to `path`'s parent, as they are on disk (links followed); nothing for
// the root itself. A walk may start at any path, and a link inside it that leads back to the root
// or to one of those directories loops as surely as one leading to a directory the walk entered
// itself; so does a starting path that is such a link. Blocking.
WalkAncestry ancestry_above(const std::filesystem::path& root, RepoPath path);

}  // namespace vesk::revision
