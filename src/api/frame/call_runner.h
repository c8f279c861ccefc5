// The call runner of the operations that act on an existing repository: it makes the caller's
// repository path absolute and normal, and checks that a repository directory (`.zub` when that
// exists, else `.vesk`) lies directly under it. Pure file-system checks; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "api/frame/call_outcome.h"
#include "api/frame/owned_common_args.h"

namespace vesk::api {

// Replaces `repository_path` of `common` by its absolute, normal form and returns that path; when
// the form cannot be made (no current directory), keeps the caller's text as both.
std::filesystem::path normalize_repository_path(OwnedCommonArgs& common);

// The repository directory name under `root`: ".zub" when such a directory exists, else ".vesk".
const char* repository_directory_name(const std::filesystem::path& root);

// The name of the repository directory under `root` (see repository_directory_name) when that
// directory is there, else the repository-not-found result (code 45).
std::expected<const char*, CallOutcome> find_repository_directory(const std::filesystem::path& root);

}  // namespace vesk::api
