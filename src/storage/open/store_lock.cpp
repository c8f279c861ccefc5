#include "storage/open/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace vesk::storage {
namespace {

// Opens the lock file for reading, or creates it; -1 with errno set when neither works.
int open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), directory_(std::move(other.directory_)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    directory_ = std::move(other.directory_);
  }
  return *this;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

StoreResult<std::filesystem::path> canonical_store_directory(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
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
  const std::filesystem::path path = canonical / kStoreLockFile;
  int fd = open_lock_file(path);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd = open_lock_file(path);
    if (fd < 0) return std::unexpected(io_store_error("opening store lock file " + path.string(), errno));
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(io_store_error("locking store lock file " + path.string(), err));
  }
  return StoreLock(fd, std::move(canonical));
}

}  // namespace vesk::storage
