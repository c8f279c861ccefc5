/*
 * Takes one link path through checks, a merge inside the linked repository and the staging of the
 * result in the host. merge_link_at_path drives it and threads one working state of the host
 * through the steps; the checks only read, so a refusal or a skip leaves both repositories as they
 * were. The linked repository is merged first because the host's link has to be moved to the
 * address that merge produces. stage_link_merge then changes the working state in memory and
 * stores and anchors it last. A clean result is committed at the end, while conflicts or a request
 * not to commit leave it staged.
 */
#include "revision/merge/merge_link_path.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/found_link.h"
#include "revision/link/link_divergence.h"
#include "revision/link/link_follow.h"
#include "revision/link/link_retarget.h"
#include "revision/merge/link_merge_steps.h"
#include "revision/merge/pending_merge.h"
#include "revision/path/resolve.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// Turns the caller's text into a path inside the repository. With a working tree at /w,
// "/w/libs/a" is resolved against that root, while "libs/a" is parsed as relative; without a root,
// text with a leading slash goes to the relative parser as well.
MergeResult<RepoPath> link_repo_path(const RepositoryContext& repository, const std::string& text) {
  const std::optional<std::filesystem::path>& root = repository.working_tree_root();
  PathResult<RepoPath> parsed =
      text.starts_with('/') && root ? repo_path_from_fs_path(root->native(), text) : repo_path_from_relative(text);
  return forward<MergeError>(std::move(parsed), "resolving link path");
}

// The host's staged state, or a fresh one on top of the current revision.
asio::awaitable<MergeResult<StateRef>> working_state(const StateRef& current, StateRepository& states,
                                                     const std::optional<StateRef>& staged) {
  // An existing staged state is used itself, so the link's move is added to what is already
  // staged.
  if (staged) co_return *staged;
  const base::Address address = revision_state_address(*current);
  // Loads a separate copy instead of using `current`, because staging changes the state it works
  // on.
  auto copying = co_await deserialize_state(address, states);
  VESK_CO_TRY(fresh, forward<MergeError>(std::move(copying), "deserializing current and staged state"));
  // The copy stands for the next revision, so its parent is the revision it was loaded from.
  set_state_parent(*fresh, address);
  co_return fresh;
}

// The result for a link that was passed over: only the state is filled in, with no stored address,
// since nothing was stored.
PreparedMerge nothing_merged(StateRef staged) {
  PreparedMerge outcome;
  outcome.staged = std::move(staged);
  return outcome;
}

// A link inside a linked repository is merged only as part of the merge of the link that holds it,
// and that merge does not reach links inside linked repositories: a path through a link of the
// host's state is refused, naming that link. A path the host's state does not hold is left to the
// link lookup to report.
asio::awaitable<MergeResult<void>> refuse_link_inside_linked(const StateRef& working, StateRepository& states,
                                                            const RepoPath& path) {
  // Walks the path from the top, moving one component at a time from `rest` to `walked`. For
  // "libs/a/deps/b" with a link at "libs/a", the first round looks up "libs" and goes on, and the
  // second finds the link at "libs/a" with "deps/b" left over and refuses.
  RepoPath rest = path;
  std::string walked;
  for (;;) {
    if (!walked.empty()) walked += '/';
    walked += pop_first_component(rest);
    // The last component is not looked up: it is the link the caller asked for, and being a link
    // is no reason to refuse it.
    if (rest.text().empty()) co_return MergeResult<void>{};
    auto finding = co_await find_node_link(working, states, walked);
    if (!finding && finding.error().inner.kind() == error_set::ErrorKind::NodeNotFound) {
      co_return MergeResult<void>{};
    }
    // Lookup errors other than a missing node are real failures and end the merge.
    VESK_CO_TRY(found, forward<MergeError>(std::move(finding), "resolving link path"));
    auto reading = co_await read_node_in_state(working, states, found.node);
    VESK_CO_TRY(record, forward<MergeError>(std::move(reading), "loading link node"));
    if ((record.flags & node_flags::Link) == 0) continue;
    co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format(
        "Cannot merge link {}: {} lies in a repository linked inside it, and links inside linked repositories are "
        "not merged",
        walked, rest.text())));
  }
}

// Whether the link takes part: auto-follow disabled fails; a linked repository or branch that
// cannot be reached, or no content divergence, is passed over with its skip event.
asio::awaitable<MergeResult<bool>> link_takes_part(const FoundLink& link, const std::string& path,
                                                   const LinkPathMergeRequest& request, const base::Id16& branch) {
  const base::Id16 linked_id = link.linked->repository_id();
  // The status is asked for the source branch, so a copy of the entry gets that branch; the link's
  // own entry must keep the branch and pin it has, which later steps rely on.
  LinkEntry asked = link.entry;
  asked.branch = request.source_branch;
  const LinkFollowStatus status = co_await link_follow_status(link.linked, asked);
  // An error here, where merge_links merely skips such a link: this link was named by the caller,
  // so passing over it silently would hide that nothing was done.
  if (status == LinkFollowStatus::AutoFollowDisabled) {
    co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format("Link {} has auto-follow disabled", path)));
  }
  if (status == LinkFollowStatus::Inaccessible) {
    send_link_skip(path, linked_id, LinkSkip::Inaccessible);
    co_return false;
  }
  // Asked only after the status check, so an inaccessible linked repository is passed over instead
  // of failing here.
  auto heading = co_await linked_source_head(link.linked, request.source_branch);
  VESK_CO_TRY(head, std::move(heading));
  // The two sides compared are the head of the source branch and the revision the link is pinned
  // to on its own branch.
  const LinkDivergencePoints points{request.source_branch, head, branch, link.entry.signature};
  const bool diverged = co_await link_has_content_divergence(link.linked, points);
  if (!diverged) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Skipping link merge at {} — no content divergence between source and current",
                   path);
    send_link_skip(path, linked_id, LinkSkip::NoDivergence);
    co_return false;
  }
  co_return true;
}

// The mounted directory's path inside the linked repository, where its conflicts lie.
asio::awaitable<MergeResult<std::string>> mounted_path(const FoundLink& link) {
  StateRepositoryRef linked_states = repository_states(link.linked);
  // The link node's child is a node of the pinned revision, so its path can only be looked up in
  // the state of that pin.
  auto opening = co_await deserialize_state(link.entry.signature, *linked_states);
  VESK_CO_TRY(pinned, forward<MergeError>(std::move(opening), "deserializing link state"));
  auto naming = co_await node_path_in_state(pinned, *linked_states, link.record.child);
  co_return forward<MergeError>(std::move(naming), "resolving link node path");
}

// The host's part: the link moved to its merge, recorded as merged, its conflicts written and
// marked; the staged state stored and anchored.
asio::awaitable<MergeResult<PreparedMerge>> stage_link_merge(const RepositoryRef& repository, StateRef staged,
                                                             FoundLink link, RepoPath path, const PreparedMerge& merged,
                                                             const base::Id16& branch) {
  const StateRepositoryRef states = repository_states(repository);
  const std::string text(path.text());
  // The record must hold the entry as it was before the move. A resumed merge compares this old
  // signature with the staged one to tell whether the link has been moved yet, so it is taken
  // before stage_link_update.
  const LinkMergeRecord record{link.node, 0, link.entry};
  std::optional<LinkConflict> conflict;
  // Writing conflicts needs the conflict list, the base and the source together. If one is
  // lacking, none are written here, but the staged state is still marked as conflicted. The path
  // is resolved now because the link is moved from just below.
  if (merged.conflicts && merged.conflict_set.conflicts && merged.conflict_set.base && merged.conflict_set.source) {
    VESK_CO_TRY(target_path, co_await mounted_path(link));
    conflict = LinkConflict{text, link.linked, std::move(target_path), merged.conflict_set};
  }
  auto moving = co_await stage_link_update(repository, staged, std::move(link), std::move(path), merged.staged_address,
                                           branch);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(moving), fmt::format("staging link pin for {}", text)));
  // Conflicts are written only after the link has been staged at its merge; a failure to move it
  // leaves the working tree without them.
  if (conflict) {
    VESK_CO_TRY_VOID(co_await realize_link_conflicts(repository, *conflict));
  }
  std::vector<LinkMergeRecord> records{record};
  auto recording = co_await store_link_merge_state(staged, *states, std::move(records));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(recording), "serializing link merge state"));
  // Conflicts mark the staged state so that it counts as an unfinished merge; a clean merge marks
  // the header as changed.
  if (merged.conflicts) {
    mark_state_merge_conflicted(*staged);
  } else {
    mark_state_header_dirty(*staged);
  }
  // Stored last, so that the pin, the merge record and the marks are all in the state the anchor
  // points to.
  auto storing = co_await store_staged_with_anchor(repository, states, staged, "serializing staged state",
                                                   "storing staged anchor");
  VESK_CO_TRY(stored, std::move(storing));
  PreparedMerge outcome;
  outcome.staged = std::move(staged);
  outcome.staged_address = stored;
  outcome.conflicts = merged.conflicts;
  co_return outcome;
}

}  // namespace

// The order matters: everything that can refuse or skip comes before apply_computed_merge, the
// first step that merges inside the linked repository, and the host is staged only after that has
// succeeded.
asio::awaitable<MergeResult<PreparedMerge>> merge_link_at_path(RepositoryRef repository, StateRef current,
                                                               std::optional<StateRef> staged,
                                                               LinkPathMergeRequest request) {
  // A pending merge is refused at the start, so the single link record written later does not
  // replace those of another merge.
  VESK_CO_TRY_VOID(co_await expect_no_pending_merge(repository));
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(working, co_await working_state(current, *states, staged));
  VESK_CO_TRY(path, link_repo_path(*repository, request.link));
  const std::string text(path.text());
  VESK_CO_TRY_VOID(co_await refuse_link_inside_linked(working, *states, path));
  auto finding = co_await find_link(repository, working, path);
  VESK_CO_TRY(link, forward<MergeError>(std::move(finding), text));
  // A link entry may name no branch, shown by an all-zero id; the host's current branch is then
  // used inside the linked repository too.
  const base::Id16 branch = link.entry.branch != base::Id16{} ? link.entry.branch : request.current_branch;
  VESK_CO_TRY(takes_part, co_await link_takes_part(link, text, request, branch));
  // The working state goes back as it is. When nothing was staged before, that is a fresh copy
  // which has not been stored or anchored.
  if (!takes_part) co_return nothing_merged(std::move(working));

  const std::string context = fmt::format("merging link {}", text);
  auto computing = co_await compute_merge(link.linked, link.entry.signature, request.source_branch, branch);
  VESK_CO_TRY(computed, forward<MergeError>(std::move(computing), context));
  // Has to stand between computing and applying: the computed changes are known here, and the
  // linked repository has not been merged yet.
  VESK_CO_TRY_VOID(refuse_changes_below_nested_links(text, *link.linked, computed));
  auto merging = co_await apply_computed_merge(link.linked, std::move(computed), request.dry_run);
  VESK_CO_TRY(merged, forward<MergeError>(std::move(merging), context));
  // In a dry run the result describes the merge inside the linked repository; the host's working
  // state is dropped.
  if (request.dry_run) co_return merged;
  VESK_CO_TRY(staged_merge, co_await stage_link_merge(repository, std::move(working), std::move(link), std::move(path),
                                                      merged, branch));
  // A conflicted merge is not committed even when a commit was wanted; the caller gets the staged
  // result to finish later.
  if (staged_merge.conflicts || request.no_commit) co_return staged_merge;
  VESK_CO_TRY(committed, co_await auto_commit_merge(repository, std::move(request.message)));
  staged_merge.committed = committed;
  co_return staged_merge;
}

}  // namespace vesk::revision
