// The repository lock of a working copy: the exclusive lock on its directory's lock file, shared by
// reference between a repository context and the tasks that must keep the repository locked, and
// released when the last of them drops it.
#pragma once

#include <memory>

#include "base/fs/lock_file.h"

namespace vesk::revision {

using RepositoryLock = std::shared_ptr<base::LockFileGuard>;

}  // namespace vesk::revision
