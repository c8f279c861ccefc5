/*
 * Gathers what a lock operation needs before it deals with its paths: the anchors and the branch
 * id, then per path a filter test and a lookup in the working state. The branch step takes the
 * anchor that the anchor step loaded, so the anchors come first.
 */
#include "revision/lock/lock_paths.h"

#include <utility>

#include "revision/branch/branch_resolution.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/node/node_id.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {

asio::awaitable<AccessResult<LockAnchors>> load_lock_anchors(RepositoryRef repository) {
  auto current = co_await load_current_anchor(repository);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // `working` starts as the current revision's address and is replaced only when a staged anchor
  // was both read and present.
  LockAnchors anchors{*current, current->address};
  auto staged = co_await load_staged_anchor(repository);
  if (staged && *staged) anchors.working = **staged;
  co_return anchors;
}

asio::awaitable<BranchResult<base::Id16>> lock_branch_id(RepositoryRef repository, std::string branch,
                                                         const Anchor& current) {
  // An empty name is answered from the anchor alone, so no branch lookup runs and none can fail.
  if (branch.empty()) co_return current.branch;
  auto resolving = resolve_branch(std::move(repository), std::move(branch));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return resolved->id;
}

asio::awaitable<StateResult<bool>> state_holds_path(StateRef state, StateRepository& states, std::string_view text) {
  auto found = co_await find_node_link(std::move(state), states, text);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return is_chain_node(found->node);
}

bool lock_path_filtered(const RepositoryContext& repository, const RepoPath& path) {
  const FilterPairRef& filters = repository.ignore_filter();
  // Without this test the dereference below would act on a null filter pair.
  if (filters == nullptr) return false;
  return filter_pair_matches_reported(*filters, path, true, kIgnoreFilterBit | kViewFilterBit);
}

}  // namespace vesk::revision
