// Loading a whole working-tree file to store or hash it: on the blocking pool, the file is opened
// read-only and read with positional reads into one buffer of its measured size. Files are never
// mapped, so a concurrent truncation gives an error rather than a fault. Safe from any task.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// The bytes counted by the size query when the file was opened; a file that ends earlier fails with
// an unexpected end of file.
std::expected<SharedBytes, std::error_code> load_file(const std::string& path);

Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path);

}  // namespace vesk::storage
