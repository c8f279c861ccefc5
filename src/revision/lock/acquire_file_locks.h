// Taking the server's locks on working-tree files: the paths are checked against the working state
// (the staged one when there is one), turned into lock resources on a branch and sent to the lock
// service in batches, all at once. All or nothing by batch: when some batches fail, every given path
// is released again and the call fails. The locked paths, and those the service did not lock, reach
// the caller as events 120 and 121. Runs as one task of the call; the batches on their own tasks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/lock/lock_paths.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline constexpr std::string_view kLockAcquireLogTarget = "vesk_revision::lock::file::acquire";

// Locks `paths` (file-system paths, absolute or relative to the current directory) on `branch` (a
// name or id; empty: the working copy's branch). With `owner` the locks are taken in that owner's
// name.
asio::awaitable<Result<void, error_set::LockFileError>> acquire_file_locks(RepositoryRef repository,
                                                                           std::vector<std::string> paths,
                                                                           std::string branch,
                                                                           std::optional<std::string> owner,
                                                                           LockCallFlags flags);

}  // namespace vesk::revision
