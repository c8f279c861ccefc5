/*
 * Forwards the revision diff's two walks to the free functions that do the work. The state diff
 * writes straight into the walker's sender, while the working-tree scan returns its changes as a
 * whole, which are then appended to the caller's vector.
 */
#include "revision/scan/state_scan_walks.h"

#include <iterator>
#include <utility>

#include "revision/diff/state_diff_paths.h"
#include "revision/scan/working_tree_scan.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> StateScanWalks::diff_states_at_paths(RevisionDiffInputs inputs,
                                                                        std::optional<RepoPath> path,
                                                                        WalkerSender sink) {
  co_return co_await diff_states_into_walker(std::move(inputs), std::move(path), std::move(sink));
}

asio::awaitable<StateResult<void>> StateScanWalks::scan_filesystem_deltas(std::shared_ptr<RepositoryContext> repository,
                                                                          StateRef state,
                                                                          std::optional<RepoPath> path,
                                                                          ScanOptions options,
                                                                          std::vector<NodeChange>& sink) {
  const uint8_t track_dirty = options.track_dirty ? kTrackDirty : 0;
  // The `revision::` qualifier is needed: the bare name would find this member function instead.
  // The same repository and state fill both sides, so with tracking on, the marks land in the
  // state that also serves as reference.
  VESK_CO_TRY(scanned, co_await revision::scan_filesystem_deltas(std::move(path), repository, state, repository,
                                                                 state, nullptr, options.filter_selection,
                                                                 track_dirty));
  // Reached only after a successful scan, so a failed one adds nothing; changes already in `sink`
  // stay ahead of the new ones.
  sink.insert(sink.end(), std::make_move_iterator(scanned.changes.begin()),
              std::make_move_iterator(scanned.changes.end()));
  co_return StateResult<void>{};
}

RevisionDiffWalksRef make_state_scan_walks() { return std::make_shared<StateScanWalks>(); }

}  // namespace vesk::revision
