/*
 * Resolves a store directory to one canonical path, creating it when absent, then locks the file
 * inside it, so different spellings of a directory meet at the same lock.
 */
#include "storage/open/store_lock.h"

#include <sys/stat.h>

#include <utility>

namespace vesk::storage {

StoreResult<std::filesystem::path> canonical_store_directory(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A failed creation is not reported here: `canonical` fails on a path that still does not
    // exist, and its error is the one returned, with `dir` in the message.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
  }
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  if (ec) return std::unexpected(io_store_error("resolving store directory " + dir.string(), ec.value()));
  return canonical;
}

StoreResult<StoreLock> lock_store_directory(const std::filesystem::path& dir) {
  VESK_TRY(canonical, canonical_store_directory(dir));
  return lock_canonical_store_directory(canonical);
}

StoreResult<StoreLock> lock_canonical_store_directory(const std::filesystem::path& canonical) {
  const std::filesystem::path path = canonical / kStoreLockFile;
  auto guard = base::open_lock_file(path);
  if (!guard) return std::unexpected(io_store_error("locking store lock file " + path.string(), guard.error().code.value()));
  return StoreLock(std::move(*guard), canonical);
}

}  // namespace vesk::storage
