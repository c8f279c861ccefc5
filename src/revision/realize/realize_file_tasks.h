// The per-file write tasks of one realization consumer, in the order they were spawned. Tasks that
// have finished at the front are collected without waiting after every item, so errors surface
// early; the consumer waits for the oldest task while more than its bound are outstanding, and for
// all of them before it ends. Owned and used by the consumer task alone.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "revision/realize/filesystem_operations.h"

namespace vesk::revision {

class RealizeFileTasks {
 public:
  using Outcome = std::expected<RealizeResult<ProviderFileStatus>, base::JoinError>;

  RealizeFileTasks() = default;
  RealizeFileTasks(const RealizeFileTasks&) = delete;
  RealizeFileTasks& operator=(const RealizeFileTasks&) = delete;
  // Tasks still outstanding are aborted.
  ~RealizeFileTasks();

  // Starts `task` carrying the caller's context.
  void spawn(asio::awaitable<RealizeResult<ProviderFileStatus>> task);
  size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  bool front_finished() const { return !tasks_.empty() && tasks_.front().is_finished(); }
  // The outcome of the oldest task, waiting for it; none when there is no task.
  asio::awaitable<std::optional<Outcome>> join_front();

 private:
  std::deque<base::JoinHandle<RealizeResult<ProviderFileStatus>>> tasks_;
};

}  // namespace vesk::revision
