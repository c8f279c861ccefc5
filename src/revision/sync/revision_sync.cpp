/*
 * Brings the working copy from its current revision to a chosen target and records the target as
 * the new current revision. sync_revision picks the target, lets the layers move it, announces it,
 * writes the difference between the two states into the working tree, syncs the layers and only
 * then writes the anchors, so a failed write leaves the old revision recorded. Two cases leave
 * this path early: a target that is already current, and a history that diverged from the
 * server's, which is merged instead.
 */
#include "revision/sync/revision_sync.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/state_content_access.h"
#include "revision/merge/merge_start.h"
#include "revision/repository/instance_events.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/sync/filesystem_root.h"
#include "revision/sync/layer_sync.h"
#include "revision/sync/staged_refusal.h"
#include "revision/sync/staged_rebase.h"
#include "revision/sync/state_delta.h"
#include "revision/sync/sync_target.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;
using SyncResult = RealizeResult<void>;

constexpr std::string_view kRevisionSyncTarget = "vesk_revision::revision::sync";
constexpr std::string_view kAnchorWrite = "Failed to serialize current revision anchor";

std::string sync_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// N is deduced from both arguments, so a field and an address of different sizes do not compile
// instead of copying too much or too little.
template <size_t N>
void copy_bytes(uint8_t (&out)[N], const std::array<uint8_t, N>& in) {
  std::memcpy(out, in.data(), N);
}

asio::awaitable<RealizeResult<StateRef>> load_sync_state(const StateRepositoryRef& states, const base::Address& address) {
  auto loading = deserialize_state(address, *states);
  auto loaded = co_await std::move(loading);
  co_return forward_with<RealizeError>(std::move(loaded),
                                       [&] { return "Failed to deserialize state " + sync_hex(address); });
}

// The current branch, or the repository's default branch when the working copy is on none.
asio::awaitable<RealizeResult<base::Id16>> sync_branch_of(const RepositoryRef& repository, const Anchor& current) {
  // Only the returned value falls back to the default branch. The anchor keeps its zero branch,
  // and sync_revision goes on to use both values, so the two can differ.
  if (current.branch != base::Id16{}) co_return current.branch;
  constexpr std::string_view kContext = "Failed to load repository metadata";
  auto loading = load_repository_metadata_record(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(metadata, forward<RealizeError>(std::move(loaded), kContext));
  VESK_LOG_DEBUG(kRevisionSyncTarget, "Currently not on a branch, default to {} {}", metadata.default_branch_name,
                 base::id16_to_hex_string(metadata.default_branch));
  co_return metadata.default_branch;
}

struct BranchLabel {
  std::string name;
  bool target_is_latest = false;
};

// Serves the begin event only, so nothing in here fails the sync. Unreadable branch metadata gives
// the branch id in hex as the name and false for the latest flag; metadata that loads but has no
// readable name gives an empty name and still sets the flag properly.
asio::awaitable<BranchLabel> branch_label(const RepositoryRef& repository, const base::Id16& branch,
                                          const SyncTarget& target) {
  if (branch == base::Id16{}) co_return BranchLabel{};
  auto syncing = sync_branch_metadata(repository, branch);
  auto synced = co_await std::move(syncing);
  if (!synced) {
    VESK_LOG_DEBUG(kRevisionSyncTarget, "Failed to load branch metadata: {}", error_set::traced_to_string(synced.error()));
    co_return BranchLabel{base::id16_to_hex_string(branch), false};
  }
  BranchLabel label;
  auto name = read_branch_name(*synced);
  if (name) {
    label.name = std::move(*name);
  } else {
    VESK_LOG_DEBUG(kRevisionSyncTarget, "Failed to load branch name from metadata: {}", error_set::traced_to_string(name.error()));
  }
  // Runs after the layers may have moved the target. A target moved from the branch's latest to an
  // older revision is compared by that older revision and no longer counts as the latest.
  label.target_is_latest = target.revision == target.local_latest || target.revision == target.remote_latest;
  co_return label;
}

// The text is empty when there is no connection, which is not an error: a sync to a local revision
// works without one.
asio::awaitable<std::string> remote_text(const RepositoryRef& repository) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection || *connection == nullptr) co_return std::string();
  co_return (*connection)->target().remote_url;
}

struct BeginValues {
  std::string remote;
  BranchLabel label;
  base::Id16 branch;
  StateRef current;
  StateRef target;
  // Where the target was chosen from. It stays true when the layers move a server target to an
  // older revision, unlike record_as_latest, which turns false in that case.
  bool from_remote = false;
};

void send_sync_begin(const RepositoryContext& repository, BeginValues values) {
  struct Held {
    std::string remote, name;
  };
  // The strings are moved into the shared holder before their pointers are taken. Moving a short
  // string afterwards would change the address of its characters; the holder travels with the
  // event and keeps the pointers valid.
  auto held = std::make_shared<Held>(Held{std::move(values.remote), std::move(values.label.name)});
  VeskRevisionSyncBeginEventData data{};
  data.remote = VeskCString{held->remote.c_str(), held->remote.size()};
  copy_bytes(data.repository.bytes, repository.repository_id().bytes);
  copy_bytes(data.branch.bytes, values.branch.bytes);
  data.branch_name = VeskCString{held->name.c_str(), held->name.size()};
  copy_bytes(data.current_revision.bytes, revision_state_address(*values.current).bytes);
  data.current_revision_number = state_revision_number(*values.current);
  copy_bytes(data.target_revision.bytes, revision_state_address(*values.target).bytes);
  data.target_revision_number = state_revision_number(*values.target);
  data.target_is_branch_latest = values.label.target_is_latest ? 1 : 0;
  data.target_is_local = values.from_remote ? 0 : 1;
  base::send_call_event_data(kSyncBeginEvent, data, std::move(held));
}

// A plain sync leaves both merge flags at false; merge_diverged_history fills them from the merged
// state.
void send_sync_end(const base::Id16& branch, const base::Address& revision, uint64_t number,
                   bool merge_pending = false, bool has_conflicts = false) {
  VeskRevisionSyncEndEventData data{};
  copy_bytes(data.branch.bytes, branch.bytes);
  copy_bytes(data.revision.bytes, revision.bytes);
  data.revision_number = number;
  data.merge_pending = merge_pending ? 1 : 0;
  data.has_conflicts = has_conflicts ? 1 : 0;
  base::send_call_event_data(kSyncEndEvent, data);
}

// Fetches the target's content from the server into the local store; best effort.
asio::awaitable<void> prefetch_target(RepositoryRef repository, StateRef current, StateRef target) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  // Without a connection, or when the collecting fails, the function just returns, and the sync
  // goes on without the content fetched ahead.
  if (!connection) co_return;
  auto collecting = collect_state_fragments(repository, std::move(current), std::move(target), false);
  auto collected = co_await std::move(collecting);
  if (!collected) co_return;
  auto caching = cache_immutable_from_remote(std::move(repository), std::move(*collected), true);
  co_await std::move(caching);
}

// Whether the ancestry stack of `branch` starts at `revision`, its branch point.
asio::awaitable<bool> branch_starts_at(const RepositoryRef& repository, const base::Id16& branch,
                                       const base::Address& revision) {
  auto syncing = sync_branch_metadata(repository, branch);
  auto synced = co_await std::move(syncing);
  // Unreadable metadata counts as "does not start here". record_target_branch then lacks this
  // reason to stay and may move the working copy onto the target's branch.
  if (!synced) co_return false;
  const std::vector<BranchStackEntry> stack = read_branch_stack(*synced);
  co_return !stack.empty() && stack.front().branch_point == revision;
}

// The branch the target belongs to, when it is another one than the sync branch and the working
// copy moves onto it; none when the working copy stays on the sync branch. A target that is where
// either branch starts keeps the working copy where it is: the revision a branch started from is
// part of that branch's history too.
asio::awaitable<Result<std::optional<base::Id16>, RealizeError>> record_target_branch(
    const RepositoryRef& repository, const StateRef& target, const base::Id16& sync_branch) {
  const StateRepositoryRef states = repository_states(repository);
  auto reading = state_metadata_branch(target, *states);
  base::Id16 branch = co_await std::move(reading);
  // A target whose metadata names no branch is taken to be on the sync branch, so it does not move
  // the working copy.
  if (branch == base::Id16{}) branch = sync_branch;
  if (branch == sync_branch) co_return std::optional<base::Id16>{};
  const base::Address revision = revision_state_address(*target);
  const bool target_starts_branch = co_await branch_starts_at(repository, branch, revision);
  if (target_starts_branch) co_return std::optional<base::Id16>{};
  // Take a branch "feature" that started from revision R of "main", and a working copy on
  // "feature" that syncs to R. The metadata of R names "main", which is another branch, but
  // "feature" starts at R, so the working copy stays on "feature".
  const bool target_starts_sync_branch = co_await branch_starts_at(repository, sync_branch, revision);
  if (target_starts_sync_branch) co_return std::optional<base::Id16>{};
  auto storing = co_await store_current_anchor_branch(repository, branch);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(storing), kAnchorWrite));
  co_return std::optional<base::Id16>{branch};
}

// The target recorded as the working copy's revision; a working copy that moved onto another
// branch names the other working copies on that branch (unless the caller reports them itself).
asio::awaitable<SyncResult> record_sync(const RepositoryRef& repository, const StateRef& target,
                                        const base::Id16& sync_branch, bool from_remote, bool notify_instances,
                                        CarriedMarks carried) {
  // The branch is recorded before the revision, and the staged state is rebased after it, since it
  // has to rest on the revision that is now current. Each step returns at its first error, so the
  // branch head is not moved when the rebase fails.
  const base::Address revision = revision_state_address(*target);
  VESK_CO_TRY(moved_to, co_await record_target_branch(repository, target, sync_branch));
  if (moved_to && notify_instances) co_await notify_instances_on_branch(repository, *moved_to);
  auto anchoring = co_await store_current_anchor(repository, revision);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(anchoring), kAnchorWrite));
  auto rebasing = rebase_staged_state(repository, revision, carried);
  auto rebased = co_await std::move(rebasing);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(rebased), "Failed to rebase staged anchor"));
  // The caller passes record_as_latest here, so a server target that the layers moved back does
  // not become the head. The head is stored for the sync branch, even when the working copy has
  // just moved onto another one.
  if (from_remote) {
    auto storing = store_branch_head(repository, sync_branch, revision, true);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY_VOID(forward<RealizeError>(std::move(stored), "Failed to store revision as current branch latest"));
    co_await store_branch_last_sync(repository, BranchValueWrite{sync_branch, revision});
  }
  co_return SyncResult{};
}

// A working copy whose history diverged from the server's keeps its local revisions: the branch's
// latest is merged into the current revision, and the end event reports where that merge stands.
asio::awaitable<SyncResult> merge_diverged_history(const RepositoryRef& repository, const base::Id16& anchor_branch,
                                                   const base::Id16& sync_branch) {
  VESK_LOG_INFO(kRevisionSyncTarget, "Remote and local branch have diverged, performing merge");
  auto merging = merge_branch_into_current(repository, anchor_branch, std::string());
  auto merged = co_await std::move(merging);
  VESK_CO_TRY(revision, forward<RealizeError>(std::move(merged),
                                              "Synchronizing with local changes failed to merge with remote revision"));
  // The merge returns a revision whether or not it is finished. The state is loaded to get the
  // number and the two flags that tell the receiver of the end event if a merge is still pending
  // or has conflicts.
  VESK_CO_TRY(state, co_await load_sync_state(repository_states(repository), revision));
  send_sync_end(sync_branch, revision, state_revision_number(*state), state_has_merge_in_progress(*state),
                state_has_conflicts(*state));
  co_return SyncResult{};
}

asio::awaitable<SyncResult> write_working_tree(const RepositoryRef& repository, const StateRef& current,
                                               const StateRef& target, const SyncOptions& options) {
  // The fetch runs beside the writing and is joined before the function returns, also when the
  // writing failed, so the task does not outlive the sync. What the join gives back is dropped:
  // the outcome is that of the writing alone.
  auto prefetch = base::spawn(prefetch_target(repository, current, target));
  // The lambda captures by reference, which holds only because the call is awaited inside this
  // frame, where the arguments are still alive.
  auto writing = run_with_filesystem_root(*repository, [&](std::shared_ptr<const FilesystemProvider> root) {
    return realize_state_delta(std::move(root), repository, current, target, options);
  });
  auto written = co_await std::move(writing);
  co_await prefetch.join();
  co_return written;
}

}  // namespace

asio::awaitable<SyncResult> sync_revision(RepositoryRef repository, SyncOptions options) {
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current_anchor, forward<RealizeError>(std::move(anchor), "Failed to deserialize current revision anchor"));
  VESK_CO_TRY(branch, co_await sync_branch_of(repository, current_anchor));
  VESK_LOG_DEBUG(kRevisionSyncTarget, "Current revision is {} on branch {}", sync_hex(current_anchor.address),
                 base::id16_to_hex_string(branch));
  // A forced sync and a reset both go ahead over a staged state. For the others the refusal comes
  // before a target is chosen, so no event has been sent yet.
  if (!options.force && !options.reset) {
    constexpr std::string_view kStagedRefusal = "Unable to sync when there is a staged state";
    VESK_CO_TRY_VOID(co_await refuse_staged_changes<RealizeError>(repository, kStagedRefusal));
  }

  auto choosing = choose_sync_target(repository, current_anchor.address, branch, options);
  VESK_CO_TRY(target, co_await std::move(choosing));
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(current_state, co_await load_sync_state(states, current_anchor.address));
  auto resolving = resolve_layer_revisions(repository, target.revision, current_state, branch);
  VESK_CO_TRY(layers, co_await std::move(resolving));
  // A target the layers moved to an older revision is no longer the server's latest: it must not
  // be recorded as the branch's head.
  bool record_as_latest = target.from_remote;
  if (layers.nearest_main_revision && *layers.nearest_main_revision != target.revision) {
    target.revision = *layers.nearest_main_revision;
    record_as_latest = false;
    VESK_LOG_DEBUG(kRevisionSyncTarget, "Sync revision target is {} after layer matching", sync_hex(target.revision));
  }

  std::string remote = co_await remote_text(repository);
  BranchLabel label = co_await branch_label(repository, branch, target);
  VESK_CO_TRY(target_state, co_await load_sync_state(states, target.revision));
  const uint64_t target_number = state_revision_number(*target_state);
  VESK_LOG_DEBUG(kRevisionSyncTarget, "Target revision is {} -> {} (from {})", target_number, sync_hex(target.revision),
                 target.from_remote ? "remote" : "local");
  send_sync_begin(*repository, BeginValues{std::move(remote), std::move(label), branch, current_state, target_state,
                                           target.from_remote});
  // The working copy is already there, so the sync ends after the begin event, without an end
  // event. A forced sync or a reset goes on even with the same revision, because its purpose is
  // then to bring files back and not to move.
  if (target.revision == current_anchor.address && !options.force && !options.reset) co_return SyncResult{};

  const base::Address current_address = revision_state_address(*current_state);
  // The history is compared only for a target from the server. A working copy at no revision has
  // no history that could diverge, and `force` skips the check; `reset` alone does not.
  if (current_address != base::Address{} && !options.force && target.from_remote && target.head_status) {
    auto checking = target_contains_current(repository, current_anchor.branch, target.revision, *current_state);
    const bool contained = co_await std::move(checking);
    if (!contained) {
      // This path does not come back to the steps below: the working tree is not written from
      // target_state and record_sync does not run. The merge sends its own end event.
      co_return co_await merge_diverged_history(repository, current_anchor.branch, branch);
    }
  }

  VESK_CO_TRY_VOID(co_await write_working_tree(repository, current_state, target_state, options));
  // The layers follow once the main tree is written, and a failure in them still returns before
  // record_sync, so the anchor keeps the old revision although files have already changed.
  if (!layers.layers.empty()) {
    auto syncing = sync_layers(std::move(layers.layers), repository, target_state, options);
    VESK_CO_TRY_VOID(co_await std::move(syncing));
  }
  // A dry run goes through the steps above with its options passed along, but leaves the anchors,
  // the staged state and the branch head as they are. It still sends the end event with the
  // target's revision.
  if (!options.dry_run) {
    // A reset of the whole tree leaves no local change where the target has an entry; local changes
    // kept in place keep their marks.
    CarriedMarks carried = options.forward_changes ? CarriedMarks::All : CarriedMarks::ExceptRewritten;
    if (options.reset && options.root_files.empty()) carried = CarriedMarks::UntrackedOnly;
    VESK_CO_TRY_VOID(co_await record_sync(repository, target_state, branch, record_as_latest, options.notify_instances,
                                          carried));
  }
  send_sync_end(branch, target.revision, target_number);
  co_return SyncResult{};
}

}  // namespace vesk::revision
