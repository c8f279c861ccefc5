// Ownership of a local store directory: an exclusive advisory lock on the file `lock` inside it,
// held for as long as the StoreLock lives. Taking it waits while another process holds the store.
// A StoreLock is owned by one store; it may be released from any thread.
#pragma once

#include <filesystem>

#include "base/fs/lock_file.h"
#include "storage/local/local_store_error.h"

namespace vesk::storage {

inline constexpr const char* kStoreLockFile = "lock";

class StoreLock {
 public:
  StoreLock() = default;

  bool held() const { return guard_.fd() >= 0; }
  // The directory as it was resolved when the lock was taken.
  const std::filesystem::path& directory() const { return directory_; }

 private:
  friend StoreResult<StoreLock> lock_canonical_store_directory(const std::filesystem::path& canonical);
  StoreLock(base::LockFileGuard guard, std::filesystem::path directory)
      : guard_(std::move(guard)), directory_(std::move(directory)) {}

  base::LockFileGuard guard_{-1};
  std::filesystem::path directory_;
};

// Blocking: creates `dir` (and its parents) when missing, then locks `dir`/lock, waiting for as long
// as another process holds it.
StoreResult<StoreLock> lock_store_directory(const std::filesystem::path& dir);

// The same for a directory that `canonical_store_directory` has just given, which is not resolved
// again: an opening resolves its store's directory once, for the key it shares the store under.
StoreResult<StoreLock> lock_canonical_store_directory(const std::filesystem::path& canonical);

// The canonical form of `dir` once it exists; the key under which a process shares an open store.
StoreResult<std::filesystem::path> canonical_store_directory(const std::filesystem::path& dir);

}  // namespace vesk::storage
