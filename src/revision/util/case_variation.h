// Finding how a repository path is written on disk when the working tree holds its names in
// another case: per component, the directory entries that equal it when both are lower-cased; where
// several do, each is tried with the rest of the path and exactly one must lead to it. Nothing on
// disk changes. The asynchronous forms run their file-system calls on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "revision/path/repo_path.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

// The entries of `dir` matching `name` without regard to case, never empty: `name` alone when it
// exists as written. Fails with not found "Matching file not found" when nothing matches, and for
// a name that is not a valid node name.
IoResult<std::vector<std::string>> find_case_variations_blocking(const std::filesystem::path& dir,
                                                                 std::string_view name);
asio::awaitable<IoResult<std::vector<std::string>>> find_case_variations(std::filesystem::path dir,
                                                                         std::string name);

// The text of `path` below `base` as written on disk. Ambiguity fails with kind other; a path with a
// component that is not a valid node name ("..") is not found.
IoResult<std::string> find_path_case_variation_blocking(const std::filesystem::path& base,
                                                        const RepoPath& path);
asio::awaitable<IoResult<std::string>> find_path_case_variation(std::filesystem::path base,
                                                                RepoPath path);

}  // namespace vesk::revision
