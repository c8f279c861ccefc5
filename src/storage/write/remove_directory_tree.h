// Forced removal of a file or directory tree, as an old store layout is removed: a refused removal is
// retried once after write permission is added. Runs its file work on the blocking pool.
#pragma once

#include <string>
#include <system_error>

#include "storage/concurrency/async.h"

namespace vesk::storage {

// Removes what `path` names; a missing path is success. Returns the error of the last attempt.
std::error_code remove_directory_tree_now(const std::string& path);
Task<std::error_code> remove_directory_tree(std::string path);

}  // namespace vesk::storage
