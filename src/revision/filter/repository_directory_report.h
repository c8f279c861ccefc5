// The test every working-tree operation makes of a path it is about to act on: the repository's
// own directory, at any depth, is passed over whatever the filter settings of the call, and the
// caller is told as the ignore rules tell of an excluded path (event 102, the ignore filter).
// Safe from any task of a call; outside a call the event is dropped.
#pragma once

#include "revision/path/repo_path.h"

namespace vesk::revision {

// True, after the event, when `path` is or lies below a repository directory
// (`lies_in_repository_directory`).
bool repository_directory_reported(const RepoPath& path);

}  // namespace vesk::revision
