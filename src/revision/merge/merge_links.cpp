/*
 * Merges a branch into the linked repositories a host mounts and then into the host itself.
 * merge_links collects the links that follow the source branch, takes up what a stopped run had
 * already merged, computes the remaining link merges and only then applies them. LinkMergeRun
 * carries the results between these phases: records of merged links, the moves the host still owes
 * and the conflicts to write. After applying a link, a checkpoint is stored so that a stopped run
 * can be resumed. The run ends in conflict_phase, which leaves the host unmerged, or in
 * final_phase, which merges the host and may commit.
 */
#include "revision/merge/merge_links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/link_divergence.h"
#include "revision/link/link_follow.h"
#include "revision/link/link_retarget.h"
#include "revision/merge/link_merge_steps.h"
#include "revision/merge/merge_events.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// A link that takes part in the merge.
struct EligibleLink {
  std::string path;
  RepositoryRef linked;
  Node node;
  base::Id16 branch;  // inside the linked repository
  // The entry as the current revision holds it, so its signature is the pin from before the merge.
  LinkEntry entry;
};

// A link the host must move to a new revision.
struct LinkPinUpdate {
  std::string path;
  RepositoryRef linked;
  Node node;          // the link node as the working tree shows it
  LinkEntry showing;  // the entry as the working tree shows it
  // The revision the link is to show: the linked repository's staged merge, or for a resumed link
  // possibly the revision already staged.
  base::Address pin;
  base::Id16 branch;
};

// The state passed through one run. In a real run, applying a link adds a record and a pin
// together; resumed links bring their records from the staged state, and resume_pins rebuilds
// their pins.
struct LinkMergeRun {
  // Holds the links of a stopped run as well as those of this one, because a checkpoint replaces
  // the earlier one and must list them all.
  std::vector<LinkMergeRecord> merged;
  std::vector<LinkPinUpdate> pins;
  // Only conflicts with a complete conflict set are kept here, so the list may be empty while
  // link_conflicts is true.
  std::vector<LinkConflict> conflicts;
  bool link_conflicts = false;
  std::optional<MergeDirtyTrackingCarry> carry;  // none once recorded
};

asio::awaitable<MergeResult<std::vector<LinkEntry>>> links_of(StateRef state, StateRepository& states,
                                                              std::string_view context) {
  auto listing = co_await load_link_list(std::move(state), states);
  co_return forward<MergeError>(std::move(listing), context);
}

struct LinkNodeAt {
  std::string path;
  Node node;
};

// Reads a link's path and node together. The two contexts name the failing step in the error,
// which lets the callers tell current links from staged ones.
asio::awaitable<MergeResult<LinkNodeAt>> link_node_at(StateRef state, StateRepository& states, NodeId node,
                                                      std::string_view path_context, std::string_view node_context) {
  auto naming = co_await node_path_in_state(state, states, node);
  VESK_CO_TRY(path, forward<MergeError>(std::move(naming), path_context));
  auto reading = co_await read_node_in_state(state, states, node);
  VESK_CO_TRY(record, forward<MergeError>(std::move(reading), node_context));
  co_return LinkNodeAt{std::move(path), record};
}

// Phase 1: the links of the current state that follow the source branch.
asio::awaitable<MergeResult<std::vector<EligibleLink>>> eligible_links(const RepositoryRef& repository,
                                                                       const StateRef& current,
                                                                       StateRepository& states,
                                                                       const LinkMergeRequest& request) {
  // Lists the current revision's links, not the staged ones, so links merged by a stopped run show
  // up again here; plan_link_merge filters them out by their records.
  VESK_CO_TRY(entries, co_await links_of(current, states, "listing links"));
  std::vector<EligibleLink> eligible;
  for (const LinkEntry& entry : entries) {
    VESK_CO_TRY(at, co_await link_node_at(current, states, entry.local_node, "resolving link node path",
                                          "loading link node"));
    // The link node's address carries the id of the repository it mounts.
    RepositoryRef linked = co_await connect_repository_remote(repository, at.node.address.id);
    // Only the copy gets the source branch. The original entry goes into EligibleLink unchanged,
    // since its branch and signature are needed for the merge and its record.
    LinkEntry asked = entry;
    asked.branch = request.source_branch;
    const LinkFollowStatus status = co_await link_follow_status(linked, asked);
    // A link that does not auto-follow is no error in a whole-branch merge: it keeps its pin and
    // the other links go on.
    if (status == LinkFollowStatus::AutoFollowDisabled) {
      VESK_LOG_DEBUG(kBranchMergeTarget, "Skipping DisableAutoFollow link at {}", at.path);
      send_link_skip(at.path, linked->repository_id(), LinkSkip::AutoFollowDisabled);
      continue;
    }
    if (status == LinkFollowStatus::Inaccessible) {
      VESK_LOG_DEBUG(kBranchMergeTarget, "Skipping inaccessible link at {}", at.path);
      send_link_skip(at.path, linked->repository_id(), LinkSkip::Inaccessible);
      continue;
    }
    // An all-zero branch in the entry means that the link names none, and the host's current
    // branch stands in.
    const base::Id16 branch = entry.branch != base::Id16{} ? entry.branch : request.current_branch;
    eligible.push_back(EligibleLink{std::move(at.path), std::move(linked), at.node, branch, entry});
  }
  co_return eligible;
}

// Phase 3: the moves of the links a stopped run merged, from the staged state it left. A staged
// link that still shows the revision it had before its merge (a checkpoint holds no new pins) is
// moved to the merge its linked repository keeps staged, so that the merge is not lost.
asio::awaitable<MergeResult<void>> resume_pins(const RepositoryRef& repository, const StateRef& staged,
                                               StateRepository& states, const LinkMergeRequest& request,
                                               LinkMergeRun& run) {
  VESK_CO_TRY(entries, co_await links_of(staged, states, "listing staged links"));
  for (const LinkMergeRecord& record : run.merged) {
    // Records and links are matched by the link's node id, not by path. A record whose link is no
    // longer in the staged state gives no move, but it stays in run.merged.
    auto match = std::find_if(entries.begin(), entries.end(),
                              [&](const LinkEntry& entry) { return entry.local_node == record.local_node; });
    if (match == entries.end()) continue;
    VESK_CO_TRY(at, co_await link_node_at(staged, states, match->local_node, "resolving staged link node path",
                                          "loading staged link node"));
    RepositoryRef linked = co_await connect_repository_remote(repository, at.node.address.id);
    base::Address pin = match->signature;
    // Tells a link that was not moved yet from one that was. If the record says P0 and the staged
    // link shows P0, the pin is taken from the linked repository's staged anchor, say S1; if the
    // staged link already shows S1, that is kept.
    if (pin == record.link.signature) {
      auto anchor = co_await load_staged_anchor(linked);
      // The anchor must load, be present and be nonzero; failing any of these, the old signature
      // stays as the pin and no error is returned.
      if (anchor && *anchor && **anchor != base::Address{}) pin = **anchor;
    }
    // The branch the link's merge ran on: the staged entry's, else the recorded one, else the host's.
    base::Id16 branch = match->branch != base::Id16{} ? match->branch : record.link.branch;
    if (branch == base::Id16{}) branch = request.current_branch;
    run.pins.push_back(LinkPinUpdate{std::move(at.path), std::move(linked), at.node, *match, pin, branch});
  }
  co_return MergeResult<void>{};
}

// A fresh copy of the current revision carrying only the links merged so far and the merge flags.
asio::awaitable<MergeResult<void>> store_checkpoint(const RepositoryRef& repository, const StateRef& current,
                                                    const StateRepositoryRef& states,
                                                    std::vector<LinkMergeRecord> merged) {
  const base::Address address = revision_state_address(*current);
  // Built from the current revision afresh, not from the previous checkpoint; what earlier links
  // contributed comes in through the full list of records.
  auto copying = co_await deserialize_state(address, *states);
  VESK_CO_TRY(checkpoint, forward<MergeError>(std::move(copying), "deserializing checkpoint state"));
  set_state_parent(*checkpoint, address);
  auto recording = co_await store_link_merge_state(checkpoint, *states, std::move(merged));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(recording), "serializing checkpoint link merge state"));
  // Marked as conflicted even if the links merged cleanly: the host itself is not merged yet, and
  // the mark keeps this state from looking finished.
  mark_state_merge_conflicted(*checkpoint);
  // The anchor is moved to the new checkpoint once per applied link. If a run stops while applying
  // its third link, the anchored checkpoint still lists the first two.
  auto storing = co_await store_staged_with_anchor(repository, states, checkpoint, "serializing checkpoint state",
                                                   "storing checkpoint anchor");
  VESK_CO_TRY_VOID(std::move(storing));
  co_return MergeResult<void>{};
}

// A link whose merge is computed and waits to be applied.
struct PlannedLinkMerge {
  EligibleLink link;
  // The linked repository's state at the old pin, kept because the mounted directory's path is
  // looked up in it if the merge conflicts.
  StateRef pinned;
  // Consumed when the merge is applied, so a plan can be used only once.
  ComputedMerge merge;
};

// Phase 4 for one link, up to the computed merge: none when the link is passed over. Nothing is
// written, so that every link's merge can be refused before any of them is applied.
asio::awaitable<MergeResult<std::optional<PlannedLinkMerge>>> plan_link_merge(const LinkMergeRequest& request,
                                                                              EligibleLink link,
                                                                              const LinkMergeRun& run) {
  const NodeId local = link.entry.local_node;
  // Links merged by a stopped run must not be merged a second time. They send no skip event,
  // because they do take part: their pins were put back by resume_pins.
  const bool merged_before = std::any_of(run.merged.begin(), run.merged.end(),
                                         [&](const LinkMergeRecord& record) { return record.local_node == local; });
  if (merged_before) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Resuming: skipping already-merged link at {}", link.path);
    co_return std::nullopt;
  }
  const base::Id16 linked_id = link.linked->repository_id();
  const base::Address pin = link.entry.signature;
  auto heading = co_await linked_source_head(link.linked, request.source_branch);
  VESK_CO_TRY(head, std::move(heading));
  // A zero head is not taken as a match, even against a zero pin; such a link goes on to the
  // divergence check.
  if (head != base::Address{} && head == pin) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Skipping link at {} — pin already matches source branch", link.path);
    send_link_skip(link.path, linked_id, LinkSkip::PinMatchesSource);
    co_return std::nullopt;
  }
  // Different revisions can still hold the same content, so links that pass the cheaper comparison
  // of addresses are compared by content as well.
  const LinkDivergencePoints points{request.source_branch, head, link.branch, pin};
  const bool diverged = co_await link_has_content_divergence(link.linked, points);
  if (!diverged) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Skipping link at {} — no content divergence", link.path);
    send_link_skip(link.path, linked_id, LinkSkip::NoDivergence);
    co_return std::nullopt;
  }
  StateRepositoryRef linked_states = repository_states(link.linked);
  auto opening = co_await deserialize_state(pin, *linked_states);
  VESK_CO_TRY(pinned, forward<MergeError>(std::move(opening), "deserializing eligible link state"));
  const std::string context = fmt::format("merging link {}", link.path);
  auto computing = co_await compute_merge(link.linked, pin, request.source_branch, link.branch);
  VESK_CO_TRY(computed, forward<MergeError>(std::move(computing), context));
  // A refusal ends the planning with an error. Since merge_links plans all links before applying
  // the first, no link has been merged in this run at that point.
  VESK_CO_TRY_VOID(refuse_changes_below_nested_links(link.path, *link.linked, computed));
  // The link is moved into the plan last, after its path and repository have been used above.
  co_return PlannedLinkMerge{std::move(link), std::move(pinned), std::move(computed)};
}

// Phase 4 for one link, from its computed merge on.
asio::awaitable<MergeResult<void>> merge_link_state(const RepositoryRef& repository, const StateRef& current,
                                                  const StateRepositoryRef& states, const LinkMergeRequest& request,
                                                  PlannedLinkMerge planned, LinkMergeRun& run) {
  EligibleLink& link = planned.link;
  // The first step that acts on the linked repository. With dry_run set, the outcome is used only
  // to note conflicts, and the function returns before recording anything.
  auto merging = co_await apply_computed_merge(link.linked, std::move(planned.merge), request.dry_run);
  VESK_CO_TRY(prepared, forward<MergeError>(std::move(merging), fmt::format("merging link {}", link.path)));
  if (prepared.conflicts) {
    // A conflict does not stop the run: the remaining links are still merged, and this flag
    // decides afterwards which closing phase runs.
    run.link_conflicts = true;
    if (!request.dry_run && prepared.conflict_set.conflicts && prepared.conflict_set.base &&
        prepared.conflict_set.source) {
      StateRepositoryRef linked_states = repository_states(link.linked);
      // The child id belongs to the state at the old pin, so it is resolved there and not in the
      // merged state.
      auto naming = co_await node_path_in_state(planned.pinned, *linked_states, link.node.child);
      VESK_CO_TRY(target_path, forward<MergeError>(std::move(naming), "resolving link node path"));
      run.conflicts.push_back(LinkConflict{link.path, link.linked, std::move(target_path), prepared.conflict_set});
    }
  }
  if (request.dry_run) co_return MergeResult<void>{};
  // Keeps the entry with its old signature; resume_pins depends on that to see whether the staged
  // link has been moved.
  run.merged.push_back(LinkMergeRecord{link.entry.local_node, 0, link.entry});
  run.pins.push_back(
      LinkPinUpdate{link.path, link.linked, link.node, link.entry, prepared.staged_address, link.branch});
  // The checkpoint leaves the host's merge pending: from here on its commit or abort needs the carry.
  auto recording = co_await record_merge_dirty_tracking(repository, std::move(run.carry));
  // Moving from an optional leaves it engaged, so without the reset the next link, or
  // prepare_merge in final_phase, would be handed an emptied carry as if it were a real one. The
  // result is checked only after this.
  run.carry.reset();
  VESK_CO_TRY_VOID(std::move(recording));
  // Passes a copy of the records, because later links add to the list and the closing phase stores
  // it once more.
  co_return co_await store_checkpoint(repository, current, states, run.merged);
}

// Moves every link of `pins` in `staged`, in order; `context` gets the link path.
asio::awaitable<MergeResult<void>> stage_pins(const RepositoryRef& repository, const StateRef& staged,
                                              const std::vector<LinkPinUpdate>& pins, std::string_view context) {
  for (const LinkPinUpdate& update : pins) {
    const std::optional<RepoPath> path = repo_path_of(update.path);
    // The path text was read from a state, yet it may not form a valid repository path; the merge
    // then fails instead of staging under a wrong path.
    if (!path) co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format("invalid link path {}", update.path)));
    // Describes the link as the working tree shows it, with the old entry; the new revision and
    // branch are passed separately as the target of the move.
    FoundLink link{update.linked, staged, update.showing.local_node, update.node, update.showing};
    auto moving = co_await stage_link_update(repository, staged, std::move(link), *path, update.pin, update.branch);
    // The context is a format string known only at run time, hence fmt::runtime. "staging merged
    // link pin for {}" with the path "libs/a" becomes "staging merged link pin for libs/a"; a
    // context passed here must not ask for more than this one argument.
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(moving), fmt::format(fmt::runtime(context), update.path)));
  }
  co_return MergeResult<void>{};
}

// The host is left unmerged: its current revision with the links moved, their conflicts written,
// and the links merged recorded.
asio::awaitable<MergeResult<PreparedMerge>> conflict_phase(const RepositoryRef& repository, const StateRef& current,
                                                           const StateRepositoryRef& states, LinkMergeRun run) {
  const base::Address address = revision_state_address(*current);
  // Starts from the current revision and not from the last checkpoint, so the pins are staged on a
  // clean copy, which then takes the checkpoint's place under the anchor.
  auto copying = co_await deserialize_state(address, *states);
  VESK_CO_TRY(staged, forward<MergeError>(std::move(copying), "deserializing current and staged state"));
  set_state_parent(*staged, address);
  // All links are moved, including those that merged cleanly, and this comes before any conflict
  // is written into the working tree.
  VESK_CO_TRY_VOID(co_await stage_pins(repository, staged, run.pins, "staging conflict link pin for {}"));
  for (const LinkConflict& conflict : run.conflicts) {
    VESK_CO_TRY_VOID(co_await realize_link_conflicts(repository, conflict));
  }
  if (!run.merged.empty()) {
    auto recording = co_await store_link_merge_state(staged, *states, std::move(run.merged));
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(recording), "serializing link merge state"));
  }
  // Set after pins and records are in place and before the store, so the anchored state is
  // recognised as a merge still to be finished.
  mark_state_merge_conflicted(*staged);
  auto storing = co_await store_staged_with_anchor(repository, states, staged, "serializing conflict state",
                                                   "storing conflict anchor");
  VESK_CO_TRY(stored, std::move(storing));
  PreparedMerge outcome;
  outcome.staged = std::move(staged);
  outcome.staged_address = stored;
  // Conflicts are reported without looking at the host's own changes, which have not been merged
  // at this point, and no commit is attempted.
  outcome.conflicts = true;
  co_return outcome;
}

// Every link merged cleanly: the host is merged, the links moved in its staged state, and the merge
// committed unless it conflicts or was asked not to be.
asio::awaitable<MergeResult<PreparedMerge>> final_phase(const RepositoryRef& repository, const StateRef& current,
                                                        const StateRepositoryRef& states,
                                                        const LinkMergeRequest& request, LinkMergeRun run) {
  // The carry is still present if no link was applied in this run; otherwise it was recorded with
  // the first applied link and none is passed on.
  auto merging = co_await prepare_merge(repository, revision_state_address(*current), request.source_branch,
                                        request.current_branch, request.dry_run, std::move(run.carry));
  VESK_CO_TRY(prepared, std::move(merging));
  if (!request.dry_run) {
    // The pins go on top of the host's merged state, which is why the host is merged first. They
    // include the ones restored from a stopped run.
    VESK_CO_TRY_VOID(co_await stage_pins(repository, prepared.staged, run.pins, "staging merged link pin for {}"));
    if (!run.merged.empty()) {
      auto recording = co_await store_link_merge_state(prepared.staged, *states, std::move(run.merged));
      VESK_CO_TRY_VOID(forward<MergeError>(std::move(recording), "serializing link merge state"));
    }
    // prepare_merge has already given a staged address, so the state is stored again only if links
    // changed it. The second condition covers records whose links are gone from the staged state,
    // which leave no pins but still have to be saved.
    if (!run.pins.empty() || state_link_merge_address(*prepared.staged) != base::Address{}) {
      mark_state_header_dirty(*prepared.staged);
      auto storing = co_await store_staged_with_anchor(repository, states, prepared.staged, "serializing staged state",
                                                       "storing staged anchor");
      VESK_CO_TRY(stored, std::move(storing));
      // The earlier address names the state without the link changes, so the result must carry the
      // new one.
      prepared.staged_address = stored;
    }
  }
  // Conflicts in the host end the run here with the merge left staged, just as a dry run or a
  // request not to commit does.
  if (prepared.conflicts || request.dry_run || request.no_commit) co_return prepared;
  VESK_CO_TRY(committed, co_await auto_commit_merge(repository, request.message));
  prepared.committed = committed;
  co_return prepared;
}

}  // namespace

// Plans all link merges before applying one, so a refused link stops the run while the linked
// repositories are still untouched by it. `staged` is needed only to resume: it supplies the
// records of links that a stopped run had merged.
asio::awaitable<MergeResult<PreparedMerge>> merge_links(RepositoryRef repository, StateRef current,
                                                        LinkMergeRequest request, std::optional<StateRef> staged) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(eligible, co_await eligible_links(repository, current, *states, request));
  LinkMergeRun run;
  run.carry = std::move(request.carry);
  if (staged) {
    auto loading = co_await load_link_merge_state(*staged, *states);
    VESK_CO_TRY(merged, forward<MergeError>(std::move(loading), "deserializing link merge state"));
    run.merged = std::move(merged);
    // Without records there is nothing to resume, and the run treats all eligible links as new.
    if (!run.merged.empty()) {
      VESK_CO_TRY_VOID(co_await resume_pins(repository, *staged, *states, request, run));
    }
  }
  std::vector<PlannedLinkMerge> planned;
  for (EligibleLink& link : eligible) {
    // The link is moved into the plan, so `eligible` is spent after this loop. Links passed over
    // give an empty plan and drop out here.
    VESK_CO_TRY(plan, co_await plan_link_merge(request, std::move(link), run));
    if (plan) planned.push_back(std::move(*plan));
  }
  for (PlannedLinkMerge& plan : planned) {
    // Links are applied one after the other, because they share `run` and each applied link's
    // checkpoint lists those before it. An error stops the loop, and the last checkpoint stays for
    // a later run to resume from.
    VESK_CO_TRY_VOID(co_await merge_link_state(repository, current, states, request, std::move(plan), run));
  }
  // One conflicted link is enough to hold back the host's merge. With three links of which one
  // conflicts, all three are moved and the host's own changes wait. A dry run does not enter
  // conflict_phase, since that phase stores and writes.
  if (run.link_conflicts && !request.dry_run) {
    co_return co_await conflict_phase(repository, current, states, std::move(run));
  }
  co_return co_await final_phase(repository, current, states, request, std::move(run));
}

}  // namespace vesk::revision
