// The walks of the state code that the revision diff drives: comparing two revision states below a
// path, and comparing the working tree with a state. The state scan provides the implementation;
// the diff holds it shared and calls it from several tasks at once, so it must be thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/change/node_change.h"
#include "revision/path/repo_path.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

class RepositoryContext;

// Room of the channel between one walker and its path task.
inline constexpr size_t kWalkerCapacity = 256;

using WalkerItem = StateResult<NodeChange>;
using WalkerSender = base::Sender<WalkerItem>;

// The repository and the two states of a revision diff, source first.
struct RevisionDiffInputs {
  std::shared_ptr<RepositoryContext> repository;
  StateRef source;
  StateRef target;
};

// How the working tree is compared with a state: the filters of the repository that apply (bit 0
// the ignore filter, bit 1 the view filter) and whether the scan records its findings in the state.
struct ScanOptions {
  uint16_t filter_selection = 3;
  bool track_dirty = false;
};

class RevisionDiffWalks {
 public:
  virtual ~RevisionDiffWalks() = default;

  // Sends one change per difference between the source and the target state below `path` (the
  // whole tree without one) into `sink`; the sink is released when the walk ends.
  virtual asio::awaitable<StateResult<void>> diff_states_at_paths(RevisionDiffInputs inputs,
                                                                  std::optional<RepoPath> path,
                                                                  WalkerSender sink) = 0;

  // Appends one change per difference between the working tree below `path` (the whole
  // repository without one) and `state` to `sink`.
  virtual asio::awaitable<StateResult<void>> scan_filesystem_deltas(
      std::shared_ptr<RepositoryContext> repository, StateRef state, std::optional<RepoPath> path,
      ScanOptions options, std::vector<NodeChange>& sink) = 0;
};

using RevisionDiffWalksRef = std::shared_ptr<RevisionDiffWalks>;

}  // namespace vesk::revision
