// The repository's own directory inside a working tree (".vesk", or ".zub"): never a target of
// the working-tree operations, at any depth, whatever a caller or a state names. Compared as the
// ignore rules compare names, case-insensitively. Pure.
#pragma once

#include "revision/path/repo_path.h"

namespace vesk::revision {

// True when a component of `path` is ".vesk" or ".zub": the path is or lies below a repository
// directory.
bool lies_in_repository_directory(const RepoPath& path);

}  // namespace vesk::revision
