// The state code's walks behind the revision diff: two states compared below a path by the state
// diff walk, and the working tree compared with a state by the working-tree scan, with that state
// on both sides of the scan and no linked directories. Holds nothing; safe from any number of tasks.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "revision/diff/diff_walks.h"

namespace vesk::revision {

class StateScanWalks final : public RevisionDiffWalks {
 public:
  asio::awaitable<StateResult<void>> diff_states_at_paths(RevisionDiffInputs inputs, std::optional<RepoPath> path,
                                                          WalkerSender sink) override;

  // With `options.track_dirty` the scan records its findings in `state` (in memory only).
  asio::awaitable<StateResult<void>> scan_filesystem_deltas(std::shared_ptr<RepositoryContext> repository,
                                                            StateRef state, std::optional<RepoPath> path,
                                                            ScanOptions options,
                                                            std::vector<NodeChange>& sink) override;
};

RevisionDiffWalksRef make_state_scan_walks();

}  // namespace vesk::revision
