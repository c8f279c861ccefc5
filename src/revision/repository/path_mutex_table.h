// Tables of async mutexes keyed by path, one mutex per path, made on first request and never
// removed. Paths are one key when they name the same components: repeated or trailing separators and
// "." make no difference, while ".." and other spellings of one place (a symbolic link) do.
// Thread-safe; the table lock is held only for a lookup or an insertion, never while a mutex is
// awaited.
#pragma once

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/runtime/async_mutex.h"

namespace vesk::revision {

// The path's components joined by single separators, its root kept and "." and empty components left
// out, so that equal keys are exactly the paths that name the same components.
std::string path_component_key(const std::filesystem::path& path);

// Hashes a key with a per-process seed, so that a table's layout cannot be steered from outside.
struct SeededKeyHash {
  size_t operator()(const std::string& key) const;
};

class PathMutexTable {
 public:
  // The mutex of `path`; never waits for the mutex itself.
  std::shared_ptr<base::AsyncMutex> mutex_for(const std::filesystem::path& path);

 private:
  std::shared_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<base::AsyncMutex>, SeededKeyHash> mutexes_;
};

}  // namespace vesk::revision
