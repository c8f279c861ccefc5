// The reset of one repository path to a selected state: in the staged state the path's dirty marks
// are cleared and a node that exists only as a dirty addition is discarded; in the working tree
// what the target lacks is removed and every file the target has is handed to the file tasks. The
// staged state is only marked changed; the caller stores it.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/reset/reset_walk.h"

namespace vesk::revision {

// `path` is relative to the working-tree root; empty means the repository root. `scope.repository`
// must have a working tree.
asio::awaitable<FileResetResult<void>> reset_paths_to_state(ResetScope scope, RepoPath path);

// `error` with one more frame telling whether `path` exists in the working tree ("Failed resetting
// an existing path: {shown}" or "... a non-existent path: ..."); without a working-tree root the
// error is replaced by `InvalidArguments` "repository context has no working-tree path".
asio::awaitable<error_set::Traced<error_set::FileResetError>> describe_reset_failure(
    error_set::Traced<error_set::FileResetError> error, RepositoryRef repository, RepoPath path,
    std::string_view shown);

}  // namespace vesk::revision
