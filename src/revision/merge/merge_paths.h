// The caller's paths as the resolve cycle takes them: the working-tree root (a context without one
// is refused as `InvalidArguments`), and a user path turned into a repository path below it, or
// none when it lies outside the working tree or cannot be resolved. Pure but for the log record.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "revision/merge/merge_result.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

MergeResult<std::filesystem::path> merge_working_root(const RepositoryContext& repository);

// Logs "User path [..] transformed to relative path [..] in repository .." at level 2 when it converts.
std::optional<RepoPath> user_repo_path(const std::filesystem::path& root, std::string_view user_path);

}  // namespace vesk::revision
