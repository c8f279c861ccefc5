/*
 * Takes a branch merge from request to result in two stages: computing the difference, then
 * applying it. start_merge picks the route: one link, a resumed or fresh merge over all links, or
 * this repository alone through prepare_merge. On that last route the chosen source revision leads
 * to a ComputedMerge, then a PreparedMerge, which is committed when free of conflicts. A begin
 * event goes out once the source state is loaded, an end event only once the merge is applied.
 * Errors from lower layers are passed up as MergeError with a text naming the failed step.
 */
#include "revision/merge/merge_start.h"

#include <cstring>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/commit/commit_staged_revision.h"
#include "revision/commit/dirty_reapply.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_application.h"
#include "revision/merge/merge_conflict_report.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_link_path.h"
#include "revision/merge/merge_links.h"
#include "revision/merge/merge_source.h"
#include "revision/merge/merge_states.h"
#include "revision/merge/pending_merge.h"
#include "revision/realize/realize_progress.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/util/collect_branch_stream.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

void send_merge_begin(const base::Id16& branch, const base::Address& revision, uint64_t number) {
  // Starts zeroed, so a field not set here goes out as zero. The copy sizes come from the event's
  // own arrays, so the typed values must hold at least that many bytes.
  VeskBranchMergeStartBeginEventData data{};
  std::memcpy(data.source_branch.bytes, branch.bytes.data(), sizeof data.source_branch.bytes);
  std::memcpy(data.source_revision.bytes, revision.bytes.data(), sizeof data.source_revision.bytes);
  data.source_revision_number = number;
  base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_START_BEGIN, data);
}

void send_merge_end(const AppliedMerge& applied, bool conflicts) {
  VeskBranchMergeStartEndEventData data{};
  data.realization = snapshot_realize_progress(*applied.progress);
  std::memcpy(data.staged_state.bytes, applied.staged_address.bytes.data(), sizeof data.staged_state.bytes);
  data.conflicts = conflicts ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_START_END, data);
}

// Gathers the streamed diff into lists before returning. The collected pairs become the conflicts
// and the collected value becomes the base address.
asio::awaitable<MergeResult<MergeDifference>> diff_for_merge(RepositoryRef repository, BranchRevision source,
                                                              BranchRevision target) {
  // Captures by value because the lambda is moved into the collector, which supplies the sender.
  auto diff = [repository, source, target](BranchDiffSender sender) {
    return diff_branches(repository, source, target, ThreeWayDiffOptions{}, false, std::move(sender));
  };
  auto collection = collect_branch_stream<error_set::BranchError>(std::move(diff));
  auto collecting = co_await std::move(collection);
  VESK_CO_TRY(collected, forward<MergeError>(std::move(collecting), "running diff3 for merge"));
  co_return MergeDifference{std::move(collected.changes), std::move(collected.pairs), collected.value};
}

}  // namespace

asio::awaitable<MergeResult<ComputedMerge>> compute_merge(RepositoryRef repository, base::Address current_revision,
                                                           base::Id16 source_branch, base::Id16 current_branch) {
  VESK_CO_TRY(source, co_await choose_merge_source(repository, source_branch, current_branch));
  const StateRepositoryRef states = repository_states(repository);
  auto loading = co_await deserialize_state(source, *states);
  VESK_CO_TRY(source_state, forward<MergeError>(std::move(loading), "deserializing merge revision state"));
  VESK_LOG_INFO(kBranchMergeTarget, "Starting merge of branch {} revision {}", base::id16_to_hex_string(source_branch),
                base::address32_to_hex_string(source));
  // Needs the loaded state for the revision number. It precedes the check below, so a refused
  // merge of a branch with itself has a begin event but no end event.
  send_merge_begin(source_branch, source, state_revision_number(*source_state));
  // Both halves must match. With equal branches but current revision A and chosen source B, the
  // diff still runs, and apply_computed_merge passes on that the branches are equal.
  if (source_branch == current_branch && source == current_revision) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Cannot merge a branch with itself"));
  }
  const BranchRevision from{source_branch, source};
  const BranchRevision onto{current_branch, current_revision};
  VESK_CO_TRY(difference, co_await diff_for_merge(repository, from, onto));
  co_return ComputedMerge{source, current_revision, source_branch, current_branch, std::move(difference), std::nullopt};
}

asio::awaitable<MergeResult<PreparedMerge>> apply_computed_merge(RepositoryRef repository, ComputedMerge merge,
                                                                 bool dry_run) {
  MergeDifference& difference = merge.difference;
  // Copied before the next statement moves the conflicts away; the report further down still needs
  // the list.
  std::vector<NodeChangePair> reported = difference.conflicts;
  MergeApplicationInput input{std::move(difference.changes), std::move(difference.conflicts), difference.base,
                              merge.source, merge.target, merge.target_branch,
                              merge.source_branch == merge.target_branch, PendingMergeKind::Merge, dry_run,
                              std::move(merge.carry)};
  VESK_CO_TRY(applied, co_await apply_merge_result(repository, std::move(input)));
  // Read from the staged state after applying, not from the length of the computed conflict list.
  const bool conflicts = state_has_conflicts(*applied.staged);
  send_merge_end(applied, conflicts);
  // A linked repository reached through its host has its conflicts reported by the host, by their
  // paths below the link in the host's working tree.
  if (conflicts && !repository->is_linked()) {
    co_await report_merge_conflicts(repository, applied.staged, std::move(reported), PendingMergeKind::Merge);
  }
  co_return PreparedMerge{applied.staged, applied.staged_address, conflicts, std::nullopt,
                         MergeConflictSet{applied.conflicts, applied.base, applied.source}};
}

asio::awaitable<MergeResult<PreparedMerge>> prepare_merge(RepositoryRef repository, base::Address current_revision,
                                                          base::Id16 source_branch, base::Id16 current_branch,
                                                          bool dry_run, std::optional<MergeDirtyTrackingCarry> carry) {
  VESK_CO_TRY(computed, co_await compute_merge(repository, current_revision, source_branch, current_branch));
  // compute_merge returns an empty carry, so it is filled in here, before applying. If the
  // computation fails, the carry is never passed on.
  computed.carry = std::move(carry);
  co_return co_await apply_computed_merge(std::move(repository), std::move(computed), dry_run);
}

asio::awaitable<MergeResult<PreparedMerge>> start_merge(RepositoryRef repository, MergeStartRequest request) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_merge_states(repository, *states));
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<MergeError>(std::move(anchor), "deserializing current and staged state"));
  // This route returns before the dirty-tracking carry is collected and before
  // expect_no_pending_merge is called below.
  if (request.links.kind == LinkMergeMode::Kind::Link) {
    LinkPathMergeRequest one{std::move(request.links.link), std::move(request.message), request.no_commit,
                             request.source_branch,         current.branch,             request.dry_run};
    co_return co_await merge_link_at_path(repository, loaded.current, loaded.staged, std::move(one));
  }
  const bool all_links = request.links.kind == LinkMergeMode::Kind::AllLinks;
  // Only a merge over all links can resume. With links ignored, a staged merge is left to the
  // checks further down.
  if (all_links && loaded.staged && state_has_merge_in_progress(**loaded.staged)) {
    // A merge of linked repositories that stopped part-way, or left conflicts in a linked
    // repository, goes on with the links not yet merged.
    auto listing = co_await load_link_merge_state(*loaded.staged, *states);
    VESK_CO_TRY(merged, forward<MergeError>(std::move(listing), "deserializing link merge state"));
    if (merged.empty()) co_return std::unexpected(internal_error_from_text<MergeError>("Cannot merge with staged state"));
    // Passes no carry but hands over the existing staged state; the fresh request below does the
    // reverse.
    LinkMergeRequest resumed{std::move(request.message), request.no_commit, request.source_branch, current.branch,
                             request.dry_run, std::nullopt};
    co_return co_await merge_links(repository, loaded.current, std::move(resumed), loaded.staged);
  }
  auto head = co_await load_branch_head(repository, request.source_branch);
  // A head that fails to load is no error here and becomes the zero address. On the prepare_merge
  // route, choose_merge_source determines the source again and reports its own failure.
  const base::Address source_latest = head ? *head : base::Address{};
  VESK_CO_TRY(carry, co_await collect_merge_dirty_tracking(repository, loaded.staged, current.address, source_latest));
  // Must precede both merge_links and prepare_merge, or a new merge would be applied over one
  // already pending.
  VESK_CO_TRY_VOID(co_await expect_no_pending_merge(repository));
  if (all_links) {
    LinkMergeRequest fresh{std::move(request.message), request.no_commit, request.source_branch, current.branch,
                           request.dry_run, std::move(carry)};
    co_return co_await merge_links(repository, loaded.current, std::move(fresh), std::nullopt);
  }
  VESK_CO_TRY(prepared, co_await prepare_merge(repository, current.address, request.source_branch, current.branch,
                                                request.dry_run, std::move(carry)));
  // Reached only when links are ignored; merge_links received the message and no_commit itself.
  // For example, no conflicts and no_commit false but dry_run true leaves committed empty.
  if (!prepared.conflicts && !request.no_commit && !request.dry_run) {
    VESK_CO_TRY(committed, co_await auto_commit_merge(repository, std::move(request.message)));
    prepared.committed = committed;
  }
  co_return prepared;
}

asio::awaitable<MergeResult<base::Address>> merge_branch_into_current(RepositoryRef repository, base::Id16 branch,
                                                                      std::string message) {
  // The links, no_commit and dry_run fields keep their defaults, so this merges all links and asks
  // for a commit.
  MergeStartRequest request;
  request.source_branch = branch;
  request.message = std::move(message);
  auto merging = start_merge(std::move(repository), std::move(request));
  VESK_CO_TRY(prepared, co_await std::move(merging));
  // An empty committed, as after conflicts, makes the staged address the answer.
  co_return prepared.committed.value_or(prepared.staged_address);
}

// Expects the merge to be applied and staged already: the request carries the repository, the
// message and the function for reapplying dirty paths, but not the merged state.
asio::awaitable<MergeResult<base::Address>> auto_commit_merge(RepositoryRef repository, std::string message) {
  CommitRequest request;
  request.message = std::move(message);
  request.repository = std::move(repository);
  request.apply_dirty_paths = reapply_dirty_paths;
  auto committing = commit_with_arrays(std::move(request));
  auto committed = co_await std::move(committing);
  co_return forward<MergeError>(std::move(committed), "auto-committing merge");
}

}  // namespace vesk::revision
