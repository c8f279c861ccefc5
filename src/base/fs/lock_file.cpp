/*
 * Takes exclusive `flock` locks on lock files and holds them through a guard that owns the
 * descriptor. `lock_file_beside` and `lock_directory` first resolve the directory, so different
 * spellings of it lead to the same lock file, and then share `open_lock_file`, which opens,
 * retries once and waits.
 */
#include "base/fs/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace vesk::base {
namespace {

// Read-only access is enough for `flock`, so an existing file needs no write permission.
// `create_errno` is set only when the second open fails too.
int open_once(const std::filesystem::path& path, int* create_errno) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) *create_errno = errno;
  return fd;
}

IoResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(IoError{error, {}});
  return resolved;
}

}  // namespace

LockFileGuard& LockFileGuard::operator=(LockFileGuard&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other one is taken over.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LockFileGuard::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

IoResult<LockFileGuard> open_lock_file(const std::filesystem::path& lock_path) {
  int create_errno = 0;
  int fd = open_once(lock_path, &create_errno);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd = open_once(lock_path, &create_errno);
  }
  if (fd < 0) return std::unexpected(IoError::from_errno(create_errno));
  int locked;
  // A signal delivered while waiting is not a failure to lock: wait again.
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first because `close` may overwrite `errno`.
    const int lock_errno = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(lock_errno));
  }
  return LockFileGuard(fd);
}

IoResult<LockFileGuard> lock_file_beside(const std::filesystem::path& guarded_file) {
  const std::filesystem::path name = guarded_file.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(IoError::other("Acquiring file lock on path with no file"));
  }
  std::filesystem::path parent = guarded_file.parent_path();
  // A bare name such as "a.json" has an empty parent, which `canonical` would refuse.
  if (parent.empty()) parent = ".";
  auto directory = canonical_path(parent);
  if (!directory) return std::unexpected(std::move(directory.error()));
  std::filesystem::path lock_path = *directory / name;
  // `+=` extends the file name itself, giving "a.json.lock", where `/=` would add a component.
  lock_path += ".lock";
  auto guard = open_lock_file(lock_path);
  if (!guard) return std::unexpected(IoError::other("Failed to acquire lock file \"" + lock_path.string() + "\""));
  return guard;
}

IoResult<LockFileGuard> lock_directory(const std::filesystem::path& directory) {
  auto resolved = canonical_path(directory);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return open_lock_file(*resolved / "lock");
}

}  // namespace vesk::base
