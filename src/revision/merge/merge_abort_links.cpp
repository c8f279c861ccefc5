/*
 * Undoes a merge that also moved the pins of linked repositories, using the records the staged
 * state keeps of each link's pin and branch before the merge. There are three ways through: moving
 * the links back and then aborting the host's merge, aborting the host's merge first and restoring
 * only the pins, or moving back a single link while the merge stays pending. They share the steps
 * that turn a record into a link of the staged state and stage its old pin. Pin changes are made
 * in a state in memory and count only once that state is stored, so the order of moving, storing
 * and aborting matters.
 */
#include "revision/merge/merge_abort_links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/found_link.h"
#include "revision/link/link_remap.h"
#include "revision/link/link_retarget.h"
#include "revision/merge/merge_abort.h"
#include "revision/merge/merge_paths.h"
#include "revision/merge/merge_states.h"
#include "revision/merge/resolution_marking.h"
#include "revision/path/resolve.h"
#include "revision/realize/write_node_file.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/sync/filesystem_root.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// One error for the different ways of finding nothing to abort: no staged state, no merge in
// progress, or no recorded links.
error_set::Traced<MergeError> no_merge() { return internal_error_from_text<MergeError>("No merge is in progress"); }

error_set::Traced<MergeError> link_not_found(std::string_view path) {
  return internal_error_from_string<MergeError>(fmt::format("link not found: {}", path));
}

// A link path as the state names it (never empty: the root is no link).
std::optional<RepoPath> user_link_path(std::string_view text) {
  auto path = repo_path_from_relative(text);
  if (!path) return std::nullopt;
  return std::move(*path);
}

// A link of the staged state: its path and what it is now.
struct StagedLink {
  std::string path;
  // Holds the pin as it was when looked up, normally the merged one; the pin to return to is in
  // the `LinkMergeRecord`.
  FoundLink link;
};

// An empty path is looked up as the root. A path that cannot be parsed and a lookup that fails for
// whatever reason both come back as "link not found", without the cause.
asio::awaitable<MergeResult<FoundLink>> find_staged_link(const RepositoryRef& repository, StateRef staged,
                                                         std::string_view path) {
  const std::optional<RepoPath> link_path =
      path.empty() ? std::optional<RepoPath>(empty_repo_path()) : user_link_path(path);
  if (!link_path) co_return std::unexpected(link_not_found(path));
  auto finding = co_await find_link(repository, std::move(staged), *link_path);
  if (!finding) co_return std::unexpected(link_not_found(path));
  co_return std::move(*finding);
}

// The record names the link by node, not by path, so the node is first turned into a path of this
// staged state and the link is then looked up at that path.
asio::awaitable<MergeResult<StagedLink>> resolve_link_node_path(const RepositoryRef& repository, StateRef staged,
                                                               StateRepository& states, const LinkMergeRecord& entry) {
  auto naming = co_await node_path_in_state(staged, states, entry.local_node);
  VESK_CO_TRY(path, forward<MergeError>(std::move(naming), "resolving link node path"));
  VESK_CO_TRY(link, co_await find_staged_link(repository, staged, path));
  co_return StagedLink{std::move(path), std::move(link)};
}

// Moves the link back to the pin and branch the entry recorded before the merge and stages the
// link node; `files` says whether the files below the link follow.
asio::awaitable<MergeResult<void>> restore_pin(const RepositoryRef& repository, StateRef staged, const StagedLink& link,
                                               const LinkMergeRecord& entry, LinkFiles files, std::string context) {
  const std::optional<RepoPath> path = user_link_path(link.path);
  if (!path) co_return std::unexpected(link_not_found(link.path));
  // Where the link sits comes from the staged state, while the signature and branch come from the
  // record. The result is staged in memory only; the caller has to store the state.
  auto moving = co_await stage_link_update(repository, std::move(staged), link.link, *path, entry.link.signature,
                                           entry.link.branch, files);
  co_return forward<MergeError>(std::move(moving), context);
}

// The conflicts the link's merge left unresolved below the mounted directory, by their paths in the
// linked repository.
asio::awaitable<MergeResult<std::vector<UnresolvedConflict>>> link_conflicts(const FoundLink& link,
                                                                             RepoPath& target_path) {
  StateRepositoryRef linked_states = repository_states(link.linked);
  // Opens the linked state at the signature held in `link`, which must still be the merged pin:
  // the conflict marks are in that state, not in the one the record returns to.
  auto opening = co_await deserialize_state(link.entry.signature, *linked_states);
  VESK_CO_TRY(merged, forward<MergeError>(std::move(opening), "deserializing conflict link state"));
  auto naming = co_await node_path_in_state(merged, *linked_states, link.record.child);
  VESK_CO_TRY(target, forward<MergeError>(std::move(naming), "deserializing conflict link state"));
  // Passed back to the caller, who needs it to map the conflict paths to the link. An empty name
  // means the repository's root is mounted; a name that cannot be parsed is treated as the root as
  // well.
  target_path = target.empty() ? empty_repo_path() : user_link_path(target).value_or(empty_repo_path());
  co_return co_await collect_unresolved_conflicts(merged, linked_states, link.record.child, target_path);
}

// Writes the conflicted files below the link path back as the recorded pin has them: moving the
// link back keeps files that differ from the merge, and a conflicted file always does. The writes
// are one file-system operation on the working tree, which cannot start without one.
asio::awaitable<MergeResult<void>> restore_link_paths(const RepositoryRef& repository, const StagedLink& link,
                                                      const LinkMergeRecord& entry, const RepoPath& target_path,
                                                      const std::vector<UnresolvedConflict>& conflicts) {
  StateRepositoryRef linked_states = repository_states(link.link.linked);
  // The state before the merge, the source of the content written below.
  auto opening = co_await deserialize_state(entry.link.signature, *linked_states);
  VESK_CO_TRY(base, forward<MergeError>(std::move(opening), "deserializing base link state"));
  const std::optional<RepoPath> link_path = user_link_path(link.path);
  if (!link_path) co_return std::unexpected(link_not_found(link.path));
  // The remapping takes changes, so each conflict is wrapped in one that carries only its path.
  // One entry is made per conflict, in order, because the loop below pairs both lists by index.
  std::vector<NodeChange> placed;
  for (const UnresolvedConflict& conflict : conflicts) {
    NodeChange change;
    change.path = conflict.path;
    placed.push_back(std::move(change));
  }
  auto working_paths = remap_changes_to_link_path(*link_path, target_path, std::move(placed));
  // Opened once, ahead of the loop, so that a missing working tree fails the call before any file
  // is written.
  auto starting = filesystem_root(*repository);
  VESK_CO_TRY(root, forward<MergeError>(std::move(starting), "Failed starting filesystem operation"));
  const RealizeProgressRef progress = new_realize_progress();
  for (size_t i = 0; i < conflicts.size(); ++i) {
    // The lookup uses the path inside the linked repository, whereas the write below uses the
    // remapped path in the host's working tree. With conflicts "a" and "b" and no "b" in the old
    // state, "a" is written from index 0 and index 1 is skipped.
    auto finding = co_await find_node_link(base, *linked_states, conflicts[i].path.text());
    VESK_CO_TRY(found, forward<MergeError>(std::move(finding), "Failed resolving link node"));
    if (found.node == kNoNode) continue;  // the merge brought the file: there is no earlier content
    auto reading = co_await read_node_in_state(base, *linked_states, found.node);
    VESK_CO_TRY(node, forward<MergeError>(std::move(reading), "Failed deserializing state node block"));
    // The content belongs to the linked repository, but the root is the host's. A failure ends the
    // loop and leaves the files already written in place.
    auto writing = co_await write_node_file(link.link.linked, root, (*working_paths)[i].path, progress, node);
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(writing), "Failed synchronizing link changes"));
  }
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<std::vector<LinkMergeRecord>>> link_merge_entries(StateRef staged,
                                                                              StateRepository& states) {
  auto loading = co_await load_link_merge_state(std::move(staged), states);
  co_return forward<MergeError>(std::move(loading), "deserializing link merge state");
}

asio::awaitable<MergeResult<std::optional<StateRef>>> staged_if_anchored(RepositoryRef repository,
                                                                         StateRepository& states) {
  auto anchor = co_await load_staged_anchor(repository);
  // An anchor that cannot be read is treated like an absent one and gives an empty result. Only a
  // named state that fails to load is an error.
  if (!anchor || !*anchor) co_return std::optional<StateRef>{};
  auto loading = co_await deserialize_state(**anchor, states);
  VESK_CO_TRY(staged, forward<MergeError>(std::move(loading), "deserializing staged state"));
  co_return std::optional<StateRef>{std::move(staged)};
}

// Road 1: each recorded link from the last to the first, with a checkpoint after each.
asio::awaitable<MergeResult<void>> abort_whole(RepositoryRef repository, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(staged, co_await staged_if_anchored(repository, *states));
  // A dry run moves no link: the links keep their merged pins until a real abort.
  if (staged && !dry_run) {
    VESK_CO_TRY(entries, co_await link_merge_entries(*staged, *states));
    // All records are resolved before the first pin moves, so one that cannot be resolved ends the
    // abort with the links untouched.
    std::vector<StagedLink> links;
    for (const LinkMergeRecord& entry : entries) {
      VESK_CO_TRY(link, co_await resolve_link_node_path(repository, *staged, *states, entry));
      links.push_back(std::move(link));
    }
    // Counts down without letting the unsigned index wrap: three links give 2, 1, 0, and an empty
    // list skips the loop. Going backwards means the records still to do are always the front part
    // of the list.
    for (size_t i = std::min(links.size(), entries.size()); i-- > 0;) {
      RepoPath target_path = empty_repo_path();
      // Uses the link as found before the loop, and so the merged state with its conflict marks.
      VESK_CO_TRY(conflicts, co_await link_conflicts(links[i].link, target_path));
      std::string context = fmt::format("staging link pin for {}", links[i].path);
      VESK_CO_TRY_VOID(co_await restore_pin(repository, *staged, links[i], entries[i], LinkFiles::Follow,
                                            std::move(context)));
      // Runs after the pin has moved, since moving it leaves conflicted files as they are.
      if (!conflicts.empty()) {
        auto restoring = co_await restore_link_paths(repository, links[i], entries[i], target_path, conflicts);
        if (!restoring) {
          co_return std::unexpected(error_set::add_context(std::move(restoring.error()),
                                                           fmt::format("restoring link paths for {}", links[i].path)));
        }
      }
      // Drops the record just handled: with three records and `i` at 2, records 0 and 1 remain.
      // After the last one the address is cleared instead of storing an empty list.
      if (i > 0) {
        std::vector<LinkMergeRecord> remaining(entries.begin(), entries.begin() + long(i));
        auto checkpoint = co_await store_link_merge_state(*staged, *states, std::move(remaining));
        VESK_CO_TRY_VOID(forward<MergeError>(std::move(checkpoint), "serializing link merge state"));
      } else {
        clear_state_link_merge_address(**staged);
      }
      // Stores pin and shortened record list together, after each link. If a later link fails, the
      // next abort reads the list from here and does not repeat the links already moved back.
      VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, *staged));
    }
  }
  // Comes last because it clears the staged anchor, through which the records are reached. It also
  // runs when no staged state was found, and itself checks whether a merge is pending.
  co_return co_await abort_merge(repository, PendingMergeKind::Merge, dry_run);
}

// Road 2: the merge is abandoned first, then every recorded link gets its pin back.
asio::awaitable<MergeResult<void>> abort_ignoring_links(RepositoryRef repository, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(staged, co_await staged_if_anchored(repository, *states));
  // Checked here because the records are read before `abort_merge` makes its own check.
  if (!staged || !state_has_merge_in_progress(**staged)) co_return std::unexpected(no_merge());
  VESK_CO_TRY(entries, co_await link_merge_entries(*staged, *states));
  // Records and paths have to be collected now: `abort_merge` clears the staged anchor, and with
  // it the way to this state.
  std::vector<StagedLink> links;
  for (const LinkMergeRecord& entry : entries) {
    VESK_CO_TRY(link, co_await resolve_link_node_path(repository, *staged, *states, entry));
    links.push_back(std::move(link));
  }
  VESK_CO_TRY_VOID(co_await abort_merge(repository, PendingMergeKind::Merge, dry_run));
  // The dry run has reported the host's changes by now; the links are left alone.
  if (dry_run) co_return MergeResult<void>{};
  // The state loaded earlier belongs to the abandoned merge, so the pins are staged in a freshly
  // loaded one.
  VESK_CO_TRY(reloaded, co_await load_staged_or_current(repository, *states));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Looked up again by the saved path, because the links found earlier describe the state of the
    // abandoned merge.
    VESK_CO_TRY(link, co_await find_staged_link(repository, reloaded, links[i].path));
    StagedLink restored{links[i].path, std::move(link)};
    std::string context = fmt::format("restoring link pin for {}", links[i].path);
    // `Leave` changes the pin but not the files below the link, unlike the other two ways, which
    // pass `Follow`.
    VESK_CO_TRY_VOID(co_await restore_pin(repository, reloaded, restored, entries[i], LinkFiles::Leave,
                                          std::move(context)));
  }
  // One store for all the links, without checkpoints: if restoring one of them fails, none of the
  // pins staged here is stored.
  VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, reloaded));
  co_return MergeResult<void>{};
}

// Road 3: only the link at `path` gets its pin back.
asio::awaitable<MergeResult<void>> abort_one_link(RepositoryRef repository, std::string path, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_merge_states(repository, *states));
  if (!loaded.staged) co_return std::unexpected(no_merge());
  StateRef staged = *loaded.staged;
  VESK_CO_TRY(entries, co_await link_merge_entries(staged, *states));
  // A pending merge that recorded no links gives the same error as no merge, since there is no pin
  // to return to.
  if (entries.empty()) co_return std::unexpected(no_merge());
  VESK_CO_TRY(root, merge_working_root(*repository));
  // This path comes from the user and is interpreted against the working root, while the other two
  // ways take theirs from the recorded nodes.
  const std::optional<RepoPath> link_path = user_repo_path(root, path);
  if (!link_path) co_return std::unexpected(link_not_found(path));
  auto finding = co_await find_link(repository, staged, *link_path);
  if (!finding) co_return std::unexpected(link_not_found(path));
  StagedLink link{std::string(link_path->text()), std::move(*finding)};
  for (const LinkMergeRecord& entry : entries) {
    // Matched by node, so it does not matter how the user spelled the path.
    if (entry.local_node != link.link.node) continue;
    // Placed after the match, so a dry run still fails for a path that is no link or has no
    // record.
    if (dry_run) co_return MergeResult<void>{};
    std::string context = fmt::format("staging link pin for {}", path);
    VESK_CO_TRY_VOID(co_await restore_pin(repository, staged, link, entry, LinkFiles::Follow, std::move(context)));
    // Stores the moved pin and stops there; `abort_merge` is not called, so the host's merge stays
    // pending.
    VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, staged));
    co_return MergeResult<void>{};
  }
  // The path is a link, but no record names it, so there is no earlier pin to restore.
  co_return std::unexpected(link_not_found(path));
}

}  // namespace

// `ignore_links` is tested first and wins over a given `link`, which is then not looked at. With
// neither, the links and the host's merge are undone together.
asio::awaitable<MergeResult<void>> abort_merge_with_links(RepositoryRef repository, std::optional<std::string> link,
                                                          bool ignore_links, bool dry_run) {
  if (ignore_links) co_return co_await abort_ignoring_links(std::move(repository), dry_run);
  if (link) co_return co_await abort_one_link(std::move(repository), std::move(*link), dry_run);
  co_return co_await abort_whole(std::move(repository), dry_run);
}

}  // namespace vesk::revision
