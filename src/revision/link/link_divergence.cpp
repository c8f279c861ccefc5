/*
 * Runs a branch diff between the two points, gathers its stream into one result and reduces that
 * to a yes or no. A failed diff is logged with its cause and answered with true, so false means
 * the diff completed and found nothing.
 */
#include "revision/link/link_divergence.h"

#include <string>
#include <utility>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/branch/branch_diff.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {

asio::awaitable<bool> link_has_content_divergence(RepositoryRef linked, LinkDivergencePoints points) {
  const BranchRevision source{points.source_branch, points.source_revision};
  const BranchRevision current{points.current_branch, points.current_revision};
  // Read before linked is moved into the lambda below; the warning still needs the id afterwards.
  const base::Id16 repository_id = linked->repository_id();
  // The collector supplies the sender, and the lambda keeps its own reference to the repository
  // for the diff.
  auto diff = [linked = std::move(linked), source, current](BranchDiffSender sender) {
    return diff_branches(linked, source, current, ThreeWayDiffOptions{}, false, std::move(sender));
  };
  auto collecting = collect_branch_stream<error_set::BranchError>(std::move(diff));
  auto collected = co_await std::move(collecting);
  if (!collected) {
    std::string cause;
    error_set::write_display(cause, collected.error());
    VESK_LOG_WARN("vesk_revision::link",
                  "link_has_content_divergence: diff3 failed for repo {}, source revision {} on branch {}, current "
                  "revision {} on branch {}. Assuming divergence. Cause: {}",
                  base::id16_to_hex_string(repository_id), base::address32_to_hex_string(points.source_revision),
                  base::id16_to_hex_string(points.source_branch),
                  base::address32_to_hex_string(points.current_revision),
                  base::id16_to_hex_string(points.current_branch), cause);
    co_return true;
  }
  // Either list is enough: a result with no changes but one pair still counts as divergence.
  co_return !collected->changes.empty() || !collected->pairs.empty();
}

}  // namespace vesk::revision
