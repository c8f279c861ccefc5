// What every task of one file reset shares: the file jobs it hands to the file tasks, the progress
// counters reported as events 99 and 100, the semaphore that bounds the running file tasks (its
// total only grows), and the events of single paths (101). Counters are atomics updated without
// ordering; a snapshot is not atomic as a whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "base/runtime/semaphore.h"
#include "error_set/traced.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

template <class T>
using FileResetResult = Result<T, error_set::FileResetError>;

// One file to put back to its node of `target`.
struct FileResetJob {
  std::string name;  // the node's name as the reset found it
  RepositoryRef repository;
  StateRef target;
  RepoPath path;
  Node node;
  NodeId id = kNoNode;
};

using FileResetSender = base::Sender<FileResetJob>;
using FileResetReceiver = base::Receiver<FileResetJob>;

struct ResetProgress {
  base::Semaphore file_inflight{100};
  std::atomic<uint64_t> reset_directories{0};
  std::atomic<uint64_t> deleted_directories{0};
  std::atomic<uint64_t> reset_files{0};
  std::atomic<uint64_t> deleted_files{0};
  std::atomic<uint64_t> pending_files{0};
  std::atomic<uint64_t> pending_nodes{0};
  std::atomic<uint64_t> queued_jobs{0};  // sent to the file tasks and not yet taken
};

using ResetProgressRef = std::shared_ptr<ResetProgress>;

enum class ResetPathAction : uint32_t { Restored = 0, Deleted = 2, Renamed = 3 };

// Events 99 (progress) and 100 (end): the four reported counters.
void send_reset_counters(uint32_t event_type, const ResetProgress& progress);
// Event 101 for one path.
void send_reset_path_event(std::string_view path, ResetPathAction action, std::optional<std::string_view> from_path);

// Queues one job, waiting for room; "File consumer dropped" once the file tasks have stopped.
asio::awaitable<FileResetResult<void>> send_file_job(FileResetSender& files, ResetProgress& progress, FileResetJob job);

// The text error "repository context has no working-tree path" as `InvalidArguments`.
error_set::Traced<error_set::FileResetError> no_working_tree_error(
    std::source_location loc = std::source_location::current());

// The working-tree root of `repository`, or the error above.
FileResetResult<std::filesystem::path> reset_working_root(const RepositoryContext& repository);

}  // namespace vesk::revision
