// Write tokens: within one process at most one operation at a time changes a given repository. The
// process-wide table holds one async mutex per repository path; paths are one key when they name the
// same components (repeated or trailing separators and "." make no difference, ".." and other
// spellings of one place do). Entries are never removed. Thread-safe; the table lock is held only for
// a lookup or an insertion, never while a mutex is awaited.
#pragma once

#include <filesystem>
#include <memory>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"

namespace vesk::revision {

// Holds a repository's mutex; copies share the hold, which ends when the last copy is dropped.
class WriteToken {
 public:
  explicit WriteToken(base::AsyncMutex::Guard guard)
      : guard_(std::make_shared<base::AsyncMutex::Guard>(std::move(guard))) {}

 private:
  std::shared_ptr<base::AsyncMutex::Guard> guard_;
};

// The mutex of `repository_path`, made on the first request; never waits for the mutex itself.
std::shared_ptr<base::AsyncMutex> write_token_for_path(const std::filesystem::path& repository_path);

// Waits until no other token of `repository_path` is held and returns a new one.
asio::awaitable<WriteToken> acquire_write_token(std::filesystem::path repository_path);

}  // namespace vesk::revision
