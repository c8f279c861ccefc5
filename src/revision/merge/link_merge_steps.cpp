/*
 * Building blocks for merging a branch into linked repositories. They find the source head to
 * merge from, refuse a computed merge that reaches into a deeper link, store a staged state
 * together with its anchor, and write a linked merge's conflicts into the host's working tree. The
 * functions keep no state between calls and depend on the caller for their order: the refusal has
 * to come before anything of the merge is written, and the conflicts are written out only after
 * the linked repository has staged them.
 */
#include "revision/merge/link_merge_steps.h"

#include <memory>
#include <source_location>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/remote_branch.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/link_remap.h"
#include "revision/merge/merge_events.h"
#include "revision/path/resolve.h"
#include "revision/realize/merge_result.h"
#include "revision/realize/realize_progress.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/store_state.h"
#include "vesk/events.h"

namespace vesk::revision {

using error_set::MergeError;

// The enumerator's number is what goes into the event, so `PinMatchesSource` is sent as 2;
// renumbering the enum changes what receivers read.
void send_link_skip(std::string_view path, const base::Id16& linked, LinkSkip status) {
  send_link_merge_skip_event(path, linked, uint8_t(status));
}

std::optional<RepoPath> repo_path_of(std::string_view text) {
  // Empty text is handled before the parser and gives the root, so nullopt is left to mean that
  // the text is not a usable path.
  if (text.empty()) return empty_repo_path();
  auto path = repo_path_from_relative(text);
  if (!path) return std::nullopt;
  return std::move(*path);
}

asio::awaitable<MergeResult<base::Address>> linked_source_head(const RepositoryRef& linked,
                                                               const base::Id16& source_branch) {
  auto local = co_await load_branch_head(linked, source_branch);
  // A local head that cannot be loaded counts as unknown and becomes the zero address; it does not
  // fail the call, since the server may still supply the head.
  const base::Address head = local ? *local : base::Address{};
  auto connecting = co_await get_remote_connection(*linked);
  // No connection is no error: the local head is used, which may be the zero address.
  if (!connecting) co_return head;
  // The record lookup, not the existence check: that one reads every failure as a missing branch.
  auto remote = co_await fetch_remote_branch(std::move(*connecting), linked->repository_id(), source_branch);
  // The server's head wins whenever the lookup succeeds, even if the local head differs from it.
  if (remote) co_return remote->latest;
  // A server without the branch leaves the local head; a server that could not be asked would
  // have the merge take a head older than the server's without a word.
  if (remote.error().inner.kind() == error_set::ErrorKind::BranchNotFound) co_return head;
  co_return std::unexpected(error_set::forward_failure<MergeError>(std::move(remote.error()),
                                                                   "loading remote branch latest",
                                                                   std::source_location::current()));
}

// Looks at both sides of a change, because an added or deleted node may carry its repository on
// one side only. The first crossing path found is the one named in the error, with plain changes
// searched before conflicts.
MergeResult<void> refuse_changes_below_nested_links(std::string_view link_path, const RepositoryContext& linked,
                                                   const ComputedMerge& merge) {
  auto elsewhere = [&](const NodeChangeState& side) {
    // A side without a repository counts as not crossing.
    return side.repository && side.repository->repository_id() != linked.repository_id();
  };
  auto crosses = [&](const NodeChange& change) { return elsewhere(change.from) || elsewhere(change.to); };
  std::optional<std::string> nested;
  for (const NodeChange& change : merge.difference.changes) {
    if (!nested && crosses(change)) nested = std::string(change.path.text());
  }
  for (const NodeChangePair& pair : merge.difference.conflicts) {
    if (!nested && (crosses(pair.first) || crosses(pair.second))) nested = std::string(pair.second.path.text());
  }
  if (!nested) return {};
  return std::unexpected(internal_error_from_string<MergeError>(fmt::format(
      "Cannot merge link {}: {} lies in a repository linked inside it, and links inside linked repositories are not "
      "merged",
      link_path, *nested)));
}

// The state is stored first because the anchor is given the address that storing returns. If
// anchoring fails, the state has been stored but this call has not named it in the anchor.
asio::awaitable<MergeResult<base::Address>> store_staged_with_anchor(const RepositoryRef& repository,
                                                                     const StateRepositoryRef& states, StateRef staged,
                                                                     std::string_view state_context,
                                                                     std::string_view anchor_context) {
  auto storing = co_await store_revision_state(std::move(staged), states);
  VESK_CO_TRY(stored, forward<MergeError>(std::move(storing), state_context));
  auto anchoring = co_await store_staged_anchor(repository, stored);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(anchoring), anchor_context));
  co_return stored;
}

// Content comes from the linked repository while the files go through the host's filesystem, so
// conflict paths are first moved from the mounted directory to the link path.
// `conflict.set.conflicts` must not be null.
asio::awaitable<MergeResult<void>> realize_link_conflicts(const RepositoryRef& repository, const LinkConflict& conflict) {
  const std::optional<RepoPath> link_path = repo_path_of(conflict.path);
  const std::optional<RepoPath> target_path = repo_path_of(conflict.target_path);
  if (!link_path || !target_path) {
    co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format("invalid link path {}", conflict.path)));
  }
  std::vector<NodeChangePair> moved = remap_conflicts_to_link_path(*link_path, *target_path, *conflict.set.conflicts);
  std::vector<std::string> paths;
  // The paths are copied now because the list is moved into shared ownership next, while the
  // events that need them follow only after the files are written.
  for (const NodeChangePair& pair : moved) paths.emplace_back(pair.first.path.text());
  auto list = std::make_shared<const std::vector<NodeChangePair>>(std::move(moved));
  // The linked repository's merge staged its conflicts already; here only the files are written.
  MergeConflictInputs inputs{conflict.linked, repository->filesystem(), conflict.set.base, conflict.set.source,
                             nullptr, new_realize_progress(), MergeKind::Merge, false, nullptr};
  auto realizing = co_await realize_merge_result(std::move(list), std::move(inputs));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(realizing), "realizing link conflicts"));
  // Reached only when writing succeeded, so a failure reports none of the paths.
  for (const std::string& path : paths) send_merge_path_event(VESK_EVENT_BRANCH_MERGE_CONFLICT, path);
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
