// What the check before realizing a change needs of the working tree and of the states: the
// entry at a path, whether a working file still equals the node it came from, its content address,
// a byte comparison with incoming content, the differences below a directory, and the node of a
// change's side. The realization provides it (with its lookup options bound in); the checks of one
// realization run in parallel tasks, so implementations must be thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "revision/change/node_change.h"
#include "revision/node/node.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

template <class T>
using RealizeResult = Result<T, error_set::RealizeError>;

// One working-tree entry as the file-system layer reports it.
struct WorkingEntry {
  uint64_t size = 0;
  uint64_t modified_time = 0;
  bool exists = false;
  bool is_file = false;
  bool is_directory = false;
  bool is_executable = false;
};

// A working file compared with the node it came from; the address is the file's content address
// when it was found modified (all zero when not computed).
struct FileModification {
  bool modified = false;
  base::Address local_address{};
};

// The counters of one realization that the check adds to.
struct RealizeCounters {
  std::atomic<uint64_t> unchanged_files{0};
  std::atomic<uint64_t> modified_files{0};
};

class RealizeChecks {
 public:
  virtual ~RealizeChecks() = default;

  // The entry at `path`; a failed lookup is the `Internal` error of a failed file-system operation.
  virtual asio::awaitable<RealizeResult<WorkingEntry>> stat_working_path(const RepoPath& path) = 0;
  // The entry of a path found below a directory about to be deleted.
  virtual asio::awaitable<RealizeResult<WorkingEntry>> working_entry_info(const RepoPath& path) = 0;
  virtual asio::awaitable<StateResult<FileModification>> check_working_file_modified(const RepoPath& path,
                                                                                     const Node& from) = 0;
  // True when the file's content equals the node's stored content.
  virtual asio::awaitable<bool> compare_working_file_content(const RepoPath& path, const Node& to) = 0;
  // The content address of the working file, nothing when it cannot be computed.
  virtual asio::awaitable<std::optional<base::Address>> working_file_content_address(const RepoPath& path) = 0;
  // The differences between the working tree below the directory of `change` and its state.
  virtual asio::awaitable<RealizeResult<std::vector<NodeChange>>> diff_working_tree_below(
      const NodeChange& change) = 0;
  // The node record of one side of a change.
  virtual asio::awaitable<StateResult<Node>> read_node(const NodeChangeState& side) = 0;
};

}  // namespace vesk::revision
