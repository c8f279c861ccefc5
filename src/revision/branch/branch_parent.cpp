/*
 * Checks the direct parent of a new branch, comparing ids first and fetching the parent's metadata
 * only when those comparisons pass. Refusals share one error, so the reason is found only in the
 * log.
 */
#include "revision/branch/branch_parent.h"

#include <utility>

#include "base/log/log.h"
#include "revision/branch/branch_resolution.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kBranchParentTarget = "vesk_revision::branch";

BranchFailure invalid_parent() { return error_set::internal_from_text<error_set::BranchError>("Invalid parent"); }

}  // namespace

asio::awaitable<BranchResult<void>> check_branch_parent(RepositoryRef repository, std::vector<BranchStackEntry> stack,
                                                        base::Id16 branch) {
  // No ancestry means there is no parent to check; this return also keeps `front()` below valid.
  if (stack.empty()) co_return BranchResult<void>{};
  const base::Id16 parent = stack.front().parent;
  if (parent == base::Id16{}) {
    VESK_LOG_ERROR(kBranchParentTarget, "Branch cannot have zero parent");
    co_return std::unexpected(invalid_parent());
  }
  if (parent == branch) {
    VESK_LOG_ERROR(kBranchParentTarget, "Branch cannot have itself as parent");
    co_return std::unexpected(invalid_parent());
  }
  // Any failure here lets the branch through, whatever its cause.
  auto metadata = co_await sync_branch_metadata(std::move(repository), parent);
  if (!metadata) {
    VESK_LOG_WARN(kBranchParentTarget, "Could not get branch metadata to check for branch category, parent does not exist");
    co_return BranchResult<void>{};
  }
  auto category = read_branch_category(*metadata);
  // A parent whose category is missing or unreadable passes too; only the exact text "personal" is
  // refused.
  if (category && *category == "personal") {
    VESK_LOG_ERROR(kBranchParentTarget, "Branch cannot have a personal branch as parent");
    co_return std::unexpected(invalid_parent());
  }
  co_return BranchResult<void>{};
}

}  // namespace vesk::revision
