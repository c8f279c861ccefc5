#include "revision/revert/revert_changes.h"

#include <utility>

#include "revision/branch/branch_diff.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {

asio::awaitable<BranchResult<RevertChanges>> start_revert(RepositoryRef repository, base::Address base,
                                                          base::Address source, base::Address target) {
  // The merge history says nothing about a revert: its source is an old revision, not a branch
  // head whose merges settled what the target holds, so every conflict stays one.
  ThreeWayDiffOptions options;
  options.settle_by_history = false;
  auto diff = [repository, base, source, target, options](BranchDiffSender sender) {
    return run_three_way_diff(repository, std::move(sender), base, source, target, options);
  };
  auto collection = collect_stream<BranchDiffItem, error_set::BranchError>(std::move(diff));
  auto collected = co_await std::move(collection);
  if (!collected) co_return std::unexpected(std::move(collected.error()));
  auto split = split_branch_diff_items(0, std::move(collected->items));
  co_return RevertChanges{std::move(split.changes), std::move(split.pairs)};
}

}  // namespace vesk::revision
