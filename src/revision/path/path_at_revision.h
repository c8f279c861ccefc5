// The label of one side of a file comparison: a repository path, alone or with the revision it is
// taken from ("path@revision"). The revision text may be replaced while labels are made, so it is
// read under its lock's shared side.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "revision/path/repo_path.h"

namespace vesk::revision {

struct LockedRevisionText {
  mutable std::shared_mutex lock;
  std::string text;
};

// The path's text, or "{path}@{revision}" when a revision is given.
std::string format_path_at_revision(const RepoPath& path, const std::shared_ptr<const LockedRevisionText>& revision);

}  // namespace vesk::revision
