// An open file that holds an exclusive advisory lock: the repository lock of a working copy. The lock
// is released and the file closed when the object is destroyed. Shared by reference between a
// repository context and the tasks that must keep the repository locked; safe to destroy anywhere.
#pragma once

#include <memory>

namespace vesk::revision {

class LockFile {
 public:
  // Takes over `fd`, an open descriptor on which the caller holds the lock.
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

using RepositoryLock = std::shared_ptr<LockFile>;

}  // namespace vesk::revision
