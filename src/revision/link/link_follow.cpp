/*
 * Checks the entry's flag, then the connection, then the branch head, and stops at the first that
 * rules out following.
 */
#include "revision/link/link_follow.h"

#include <utility>

#include "revision/branch/remote_branch.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {

asio::awaitable<LinkFollowStatus> link_follow_status(RepositoryRef linked, LinkEntry entry) {
  // Tested first, so a link with auto-follow disabled needs no connection.
  if (entry.flags & kLinkDisableAutoFollow) co_return LinkFollowStatus::AutoFollowDisabled;
  auto connection = co_await get_remote_connection(*linked);
  if (!connection) co_return LinkFollowStatus::Inaccessible;
  auto asking = ensure_remote_branch_exists(std::move(*connection), linked->repository_id(), entry.branch);
  auto head = co_await std::move(asking);
  // Only success matters; the head revision is discarded.
  co_return head ? LinkFollowStatus::Follow : LinkFollowStatus::Inaccessible;
}

}  // namespace vesk::revision
