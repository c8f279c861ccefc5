// Turning caller-given texts and file-system paths into normalised texts, absolute file-system
// paths and repository paths, and refusing the inputs that could name anything outside the
// repository. Stateless; reads only the process's current directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "revision/path/path_error.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

// Lexical clean-up of a path text: device prefixes removed, "\" made "/", "." and ".." folded.
std::string normalize_path_text(std::string text);

// The absolute, normalised location of a repository the caller names.
PathResult<std::filesystem::path> normalize_repository_path(std::string_view text);

// The place of the file-system path `path` below `root`, compared without regard to case.
PathResult<RepoPathBuf> resolve_fs_path(std::string_view root, std::string_view path);
PathResult<RepoPath> repo_path_from_fs_path(std::string_view root, std::string_view path);
// False only when `path` is refused as lying outside `root`.
bool fs_path_in_repository(std::string_view root, std::string_view path);

// A text relative to the repository root. Refused: a leading "..", a drive-like component
// ("C:"), any ".." component, NUL bytes and text that is not UTF-8. Empty and "." components
// are dropped, so the result never names anything outside the repository.
PathResult<RepoPath> repo_path_from_relative(std::string_view text);
PathResult<RepoPathBuf> repo_path_buf_from_relative(std::string_view text);

}  // namespace vesk::revision
