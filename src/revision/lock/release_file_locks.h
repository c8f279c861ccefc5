// Giving the server's locks on working-tree files back, and the rollback of a partial acquisition:
// the paths are turned into lock resources on a branch (with `force`, also paths the working state no
// longer holds; with `force` and no paths, every lock a query of the service returns for the branch
// and owner) and released in batches, all at once. Succeeds as soon as one batch succeeded; the
// released paths reach the caller as events 126 and 127. Runs as one task of the call; the batches on
// their own tasks.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/lock/lock_paths.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline constexpr std::string_view kLockReleaseLogTarget = "vesk_revision::lock::file::release";

// Releases the locks of `paths` on `branch` (empty: the working copy's branch). `owner_id`, else the
// user id of the user named `owner`, narrows the query made for a forced release without paths.
asio::awaitable<Result<void, error_set::LockFileError>> release_file_locks(RepositoryRef repository,
                                                                           std::vector<std::string> paths,
                                                                           std::string branch, std::string owner,
                                                                           std::string owner_id,
                                                                           LockCallFlags flags);

}  // namespace vesk::revision
