// Advisory locks that serialise processes (and descriptors within one process) around files and
// directories several of them rewrite: a guarded file is locked through a sibling named after it with
// ".lock" appended, a directory through a file named "lock" inside it. Lock files are created empty,
// never written and never removed. Taking a lock blocks the calling thread without bound, so callers
// run it on the blocking pool; a guard may be moved between threads and released on any of them.
#pragma once

#include <filesystem>

#include "base/io_error.h"

namespace vesk::base {

// One open lock file on which this process holds the exclusive lock; released (unlock, then close)
// when destroyed.
class LockFileGuard {
 public:
  explicit LockFileGuard(int fd) : fd_(fd) {}
  LockFileGuard(LockFileGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFileGuard& operator=(LockFileGuard&& other) noexcept;
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;
  ~LockFileGuard() { release(); }

  int fd() const { return fd_; }

 private:
  void release();
  int fd_;
};

// Opens `lock_path` (read-only if it exists, else created with mode 0666; both tried twice, 10 ms
// apart) and waits for its exclusive lock.
IoResult<LockFileGuard> open_lock_file(const std::filesystem::path& lock_path);

// Locks the sibling lock file of `guarded_file`, whose parent directory must exist. Fails with
// "Acquiring file lock on path with no file" for a path without a final name, and with "Failed to
// acquire lock file \"<lock path>\"" when the lock file cannot be opened or locked.
IoResult<LockFileGuard> lock_file_beside(const std::filesystem::path& guarded_file);

// Locks the file "lock" inside the existing directory `directory`.
IoResult<LockFileGuard> lock_directory(const std::filesystem::path& directory);

}  // namespace vesk::base
