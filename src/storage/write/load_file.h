// Loading a whole working-tree file to store or hash it: the file is opened read-only on the
// blocking pool and read with positional reads into one buffer of its measured size; a large file is
// read in pieces by several blocking jobs at once. Files are never mapped, so a concurrent
// truncation gives an error rather than a fault. Safe from any task.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// The bytes counted by the size query when the file was opened; a file that ends earlier fails with
// an I/O error.
Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path);

}  // namespace vesk::storage
