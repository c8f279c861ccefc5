/*
 * Turns the difference between two revisions of a linked repository into writes below the link's
 * place in the host's working tree. The mounted directory is found first, because its path limits
 * the comparison and is later the prefix that gets replaced by the link path. The resulting list
 * then loses the changes that local edits override and goes to the realize step. A failing step
 * returns at once, so nothing is handed over for writing until all the earlier ones have
 * succeeded.
 */
#include "revision/link/link_sync.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/link/link_remap.h"
#include "revision/path/resolve.h"
#include "revision/realize/check_changes.h"
#include "revision/realize/realize_changes.h"
#include "revision/realize/working_tree_checks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/sync/filesystem_root.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kTarget = "vesk_revision::link";

// The mounted directory's path in the linked repository; none for its root.
LinkResult<std::optional<RepoPath>> source_path_of(const std::string& text) {
  // Empty text is the linked repository's root, which is valid here and must not reach the path
  // parser as if it were a name.
  if (text.empty()) return std::optional<RepoPath>();
  auto path = forward<LinkError>(repo_path_from_relative(text), "Failed resolving link node");
  if (!path) return std::unexpected(std::move(path.error()));
  return std::optional<RepoPath>(std::move(*path));
}

}  // namespace

asio::awaitable<LinkResult<void>> sync_link(RepositoryRef repository, LinkSyncRequest request) {
  StateRepositoryRef linked_states = repository_states(request.linked);
  VESK_LOG_DEBUG(kTarget, "Load link revision states");
  auto opening_old = co_await deserialize_state(request.old_revision, *linked_states);
  VESK_CO_TRY(old_state, forward<LinkError>(std::move(opening_old), "Failed deserializing state"));
  auto opening_new = co_await deserialize_state(request.new_revision, *linked_states);
  VESK_CO_TRY(new_state, forward<LinkError>(std::move(opening_new), "Failed deserializing state"));

  VESK_LOG_DEBUG(kTarget, "Find link target node");
  // A sync from no revision has no old state to name the mounted directory in.
  const StateRef& naming_state = is_zero_address(request.old_revision) ? new_state : old_state;
  // The request identifies the directory by node id, and an id is looked up in one particular
  // state, so the choice of state above matters.
  auto naming = co_await node_path_in_state(naming_state, *linked_states, request.target_node);
  VESK_CO_TRY(source_text, forward<LinkError>(std::move(naming), "Failed resolving link node"));
  VESK_CO_TRY(source_path, source_path_of(source_text));

  // One path narrows both sides, and the changes still carry paths of the linked repository.
  auto diffing = collect_state_diff(request.linked, old_state, request.linked, new_state, source_path,
                                    kStreamingDiffFilters);
  auto diffed = co_await std::move(diffing);
  VESK_CO_TRY(changes, forward<LinkError>(std::move(diffed), "Failed syncing target link"));

  VESK_LOG_DEBUG(kTarget, "Remap changes to link path {}", request.link_path.text());
  // With `lib` mounted at `third/lib`, a change to `lib/a.txt` becomes one to `third/lib/a.txt`. A
  // root mount has no prefix to replace, hence the empty path.
  NodeChangeList list = remap_changes_to_link_path(request.link_path, source_path.value_or(empty_repo_path()),
                                                   std::move(changes));

  auto root = forward<LinkError>(filesystem_root(*repository), "Failed starting filesystem operation");
  if (!root) co_return std::unexpected(std::move(root.error()));

  if (!list->empty()) {
    VESK_LOG_INFO(kTarget, "Verifying {} link changes with local file system", list->size());
    // Local edits below the link win over the incoming revision: their changes are dropped.
    auto checking = check_changes_against_working_tree(list, working_tree_checks(repository, *root), true);
    auto checked = co_await std::move(checking);
    VESK_CO_TRY(kept, forward<LinkError>(std::move(checked), "Failed verifying local file system"));
    // Only the kept changes may go on, otherwise realizing would overwrite the local edits.
    list = std::move(kept);
  }

  VESK_LOG_DEBUG(kTarget, "Realize link changes");
  // `repository` and `root` are given away only here, as the check above still needs both.
  auto realizing = realize_changes(std::move(repository), std::move(*root), std::move(list), nullptr,
                                   new_realize_progress(), RealizeOptions{});
  auto realized = co_await std::move(realizing);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(realized), "Failed synchronizing link changes"));
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
