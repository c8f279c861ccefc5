// A caller's list of working-tree paths turned into repository paths below the working-tree root,
// one per entry in order, or the error of the first entry that is refused; and the verification and
// status steps of the operation bodies, which take the caller's paths the same way. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "revision/repository/repository_context.h"
#include "revision/status/repository_status.h"

#include "revision/path/path_error.h"
#include "revision/path/repo_path.h"
#include "vesk/common.h"

namespace vesk::api {

revision::PathResult<std::vector<revision::RepoPath>> convert_string_array_to_records(
    std::string_view root, const VeskStringViewArray& paths);

// Verifies the repository, below `path` (a working-tree path) when it is not empty; `heal` lets the
// content store repair what it finds. A context without a working tree, or a path outside it, fails
// before anything is verified.
asio::awaitable<Result<void, error_set::CallError>> verify_state_with_path(revision::RepositoryRef repository,
                                                                           std::string path, bool heal);

// Runs the repository status with the flags of the C record, below the caller's working-tree paths
// when the list is not empty, else over the whole repository. A context without a working tree, or a
// path outside it, fails before anything is looked at.
asio::awaitable<Result<void, error_set::RepositoryStatusError>> status_with_user_paths(
    revision::RepositoryRef repository, revision::RepositoryStatusOptions options, std::vector<std::string> paths);

}  // namespace vesk::api
