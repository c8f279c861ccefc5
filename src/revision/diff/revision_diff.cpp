/*
 * Hands one path's diff to the walks object and waits for it; `walks` is held by value, so this
 * coroutine keeps its reference until the diff has finished.
 */
#include "revision/diff/revision_diff.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> run_revision_diff_walker(RevisionDiffWalksRef walks,
                                                            RevisionDiffInputs inputs,
                                                            std::optional<RepoPath> path,
                                                            WalkerSender sink) {
  auto result = co_await walks->diff_states_at_paths(std::move(inputs), std::move(path), std::move(sink));
  co_return result;
}

}  // namespace vesk::revision
