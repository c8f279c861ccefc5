/*
 * Removes a path in up to two attempts, with the path's own mode widened in between; the async
 * form runs the same steps as one blocking job.
 */
#include "storage/write/remove_directory_tree.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/log/log.h"

namespace vesk::storage {
namespace {

std::error_code remove_all(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

std::error_code remove_one(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

// The mask drops the file type bits: a file of mode 0100444 gets 0444 | 0222 = 0666.
void add_write_permission(const std::string& path, mode_t mode) { ::chmod(path.c_str(), (mode & 07777) | 0222); }

}  // namespace

std::error_code remove_directory_tree_now(const std::string& path) {
  struct stat info {};
  // `lstat` does not follow links, so a link to a directory goes to the single removal below and
  // its target's tree stays.
  if (::lstat(path.c_str(), &info) != 0) return {};
  if ((info.st_mode & S_IFMT) == S_IFDIR) {
    std::error_code first = remove_all(path);
    if (!first) return {};
    VESK_LOG_DEBUG("vesk_storage::fs_util", "Error deleting directory {}: {} - retry after setting write permission",
                   path, first.message());
    add_write_permission(path, info.st_mode);
    return remove_all(path);
  }
  if (!remove_one(path)) return {};
  add_write_permission(path, info.st_mode);
  return remove_one(path);
}

Task<std::error_code> remove_directory_tree(std::string path) {
  auto job = [path = std::move(path)] { return remove_directory_tree_now(path); };
  auto removed = co_await run_blocking(std::move(job));
  // A job that gave no result is reported as an error, so it cannot pass for a removal.
  co_return removed ? *removed : std::make_error_code(std::errc::operation_canceled);
}

}  // namespace vesk::storage
