/*
 * Resolves a branch text and an optional revision into one target, brings the working tree there
 * and then records the move. Control runs top down through `switch_branch`: the `SwitchBranch` and
 * the requested address feed `choose_switch_target`, and the `SwitchTarget` it returns drives both
 * events, the sync and the writes in `record_switch`. An all-zero address or id stands for "none"
 * throughout, so the helpers pass absence along without optionals. The sync has to succeed before
 * heads and anchors change; a failing step ends the switch at once and no end event follows.
 */
#include "revision/sync/branch_switch.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/history/find_revision.h"
#include "revision/repository/instance_events.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/sync/branch_ancestors.h"
#include "revision/sync/branch_switch_layers.h"
#include "revision/sync/revision_sync.h"
#include "revision/sync/staged_rebase.h"
#include "revision/sync/staged_refusal.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::CallError;
using SwitchResult = Result<void, CallError>;

constexpr std::string_view kBranchSwitchTarget = "vesk_revision::repository";

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// The branch as its synced metadata describes it. `branch_point` and `parent` come from the first
// stack entry and stay all zero for a branch with an empty stack.
struct SwitchBranch {
  base::Id16 id;
  std::string name;
  base::Address branch_point;
  base::Id16 parent;
};

// The outcome of the choice. `revision` is where the switch goes, which differs from both latest
// values when the caller asked for an older revision. `from_remote` tells which side was picked,
// and later decides the latest reported in the events and whether the last sync is recorded.
struct SwitchTarget {
  base::Address revision;
  bool from_remote = false;
  base::Address local_latest;   // all zero: none
  base::Address remote_latest;  // all zero: none or not asked
};

// Turns the caller's text into an id first and then syncs the metadata under that id, so the name
// used from here on is the one in the metadata, even when the caller gave an id text.
asio::awaitable<Result<SwitchBranch, CallError>> resolve_switch_branch(const RepositoryRef& repository,
                                                                        const std::string& text) {
  constexpr std::string_view kContext = "Invalid branch";
  auto resolving = resolve_branch(repository, text);
  auto resolved = co_await std::move(resolving);
  VESK_CO_TRY(branch, forward<CallError>(std::move(resolved), kContext));
  auto syncing = sync_branch_metadata(repository, branch.id);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(metadata, forward<CallError>(std::move(synced), kContext));
  auto naming = read_branch_name(metadata);
  VESK_CO_TRY(name, forward<CallError>(std::move(naming), kContext));
  const std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  SwitchBranch found{branch.id, std::move(name), base::Address{}, base::Id16{}};
  // Only the front entry matters here, since it names the direct parent; deeper ancestors are left
  // to `ensure_branch_with_ancestors`, which reads an all-zero parent as nothing to create.
  if (!stack.empty()) {
    found.branch_point = stack.front().branch_point;
    found.parent = stack.front().parent;
  }
  co_return found;
}

// The requested revision, which must lie on the branch (or be its branch point); zero for none.
asio::awaitable<Result<base::Address, CallError>> resolve_requested(const RepositoryRef& repository,
                                                                    const BranchSwitchRequest& request,
                                                                    const SwitchBranch& branch) {
  constexpr std::string_view kContext = "Invalid revision";
  base::Address requested{};
  // Without a requested revision the address stays zero, which `choose_switch_target` takes as the
  // sign to use the latest revisions.
  if (request.revision) {
    auto resolving = resolve_revision(request.lookup, repository, *request.revision);
    auto resolved = co_await std::move(resolving);
    VESK_CO_TRY(revision, forward<CallError>(std::move(resolved), kContext));
    // The address alone does not tell its branch, so the state is loaded to read the branch id
    // recorded in its metadata.
    const StateRepositoryRef states = repository_states(repository);
    auto loading = deserialize_state(revision, *states);
    auto loaded = co_await std::move(loading);
    VESK_CO_TRY(state, forward<CallError>(std::move(loaded), kContext));
    auto reading = state_metadata_branch(state, *states);
    const base::Id16 recorded = co_await std::move(reading);
    // The branch point may carry another branch's id, as the branch starts from it, so it is
    // accepted by address; any other revision must carry this branch's id.
    if (recorded != branch.id && revision != branch.branch_point) {
      co_return std::unexpected(error_set::internal_from_text<CallError>("Given revision is not on the target branch"));
    }
    requested = revision;
  }
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Resolved signature {} to {}", request.revision.value_or(""), hex(requested));
  co_return requested;
}

// The server's latest of the branch; none when it is unreachable or lacks the branch while a local
// latest exists to fall back on.
asio::awaitable<Result<base::Address, CallError>> remote_latest_of(const RepositoryRef& repository,
                                                                  const SwitchBranch& branch, bool has_local) {
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Loading remote latest revision");
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection) {
    // With no local latest there is nothing to fall back on, so the connection failure becomes the
    // result; otherwise it is just logged and the switch goes on locally.
    if (!has_local) co_return std::unexpected(forward<CallError>(std::move(connection), "Branch not found").error());
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Remote unavailable, switching using local branch state: {}",
                   error_set::traced_to_string(connection.error()));
    co_return base::Address{};
  }
  auto fetching = fetch_remote_branch(std::move(*connection), repository->repository_id(), branch.id);
  auto fetched = co_await std::move(fetching);
  if (fetched) co_return fetched->latest;
  // This answer gives zero whatever `has_local` says. If there is no local latest either,
  // `choose_switch_target` then fails with a `BranchNotFound` that carries the branch's name.
  if (fetched.error().inner.is<error_set::BranchNotFound>()) co_return base::Address{};
  if (!has_local) {
    auto failed = forward<CallError>(std::move(fetched), "Failed to load remote branch latest revision");
    co_return std::unexpected(std::move(failed.error()));
  }
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Failed to load remote branch latest revision, falling back to local: {}",
                 error_set::traced_to_string(fetched.error()));
  co_return base::Address{};
}

// Whether the remote line holds the local latest (or a merge of it) before its numbers drop below.
asio::awaitable<bool> remote_descends_from_local(const RepositoryRef& repository, const base::Id16& branch,
                                                 const base::Address& remote, const State& local) {
  // The matcher captures the address and number by value, so it does not depend on `local` or on
  // this function's variables while the search runs.
  const base::Address wanted = revision_state_address(local);
  const uint64_t number = state_revision_number(local);
  RevisionMatcher matcher = [wanted, number](const State& state, const MetadataBlob*) {
    // The match is tested before the number, and a merge parent counts too. With local number 7
    // and remote 10, the walk may pass 10, 9, 8 and 7, and the first state below 7 that does not
    // match ends it.
    if (revision_state_address(state) == wanted || state_merge_parent(state) == wanted) return SearchVerdict::Match;
    if (state_revision_number(state) < number) return SearchVerdict::Abort;
    return SearchVerdict::Continue;
  };
  auto searching = search_branch_history(repository, SearchStart{branch, remote}, std::nullopt, false,
                                         std::move(matcher));
  auto found = co_await std::move(searching);
  // A search that yields no value reads as "does not descend", which makes the caller stay on the
  // local side.
  co_return found.has_value();
}

// Picks a side when both latest revisions are known. The server's side wins only if its state
// loads and it is either the same revision, or ahead with the local latest in its history; an
// unreadable local state also leads there. With a requested revision both candidates are that same
// revision, so the choice then settles just `from_remote`.
asio::awaitable<SwitchTarget> choose_between(const RepositoryRef& repository, const SwitchBranch& branch,
                                             SwitchTarget values, const base::Address& local_candidate,
                                             const base::Address& remote_candidate) {
  auto pick = [&](bool remote) {
    values.revision = remote ? remote_candidate : local_candidate;
    values.from_remote = remote;
    return values;
  };
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Check if remote revision {} is ahead of local revision {}", hex(values.remote_latest),
                 hex(values.local_latest));
  const StateRepositoryRef states = repository_states(repository);
  auto remote_loading = deserialize_state(remote_candidate, *states);
  auto remote_state = co_await std::move(remote_loading);
  // The remote state is tried first, so when neither state can be loaded the local side is taken.
  if (!remote_state) {
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Failed to load remote latest revision state, sync to local latest");
    co_return pick(false);
  }
  auto local_loading = deserialize_state(values.local_latest, *states);
  auto local_state = co_await std::move(local_loading);
  if (!local_state) {
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Failed to load local latest revision state, sync to remote latest");
    co_return pick(true);
  }
  const uint64_t local_number = state_revision_number(**local_state);
  const uint64_t remote_number = state_revision_number(**remote_state);
  // Equal numbers do not mean equal revisions. If both are at 12 with different addresses, the two
  // sides moved apart and the local one is kept; with the same address the remote side is picked,
  // so that `record_switch` also records the last sync.
  if (local_number >= remote_number) {
    if (values.remote_latest == values.local_latest) {
      VESK_LOG_DEBUG(kBranchSwitchTarget, "Remote and local revision are equal, treat as remote sync");
      co_return pick(true);
    }
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Local revision is ahead, sync to local latest");
    co_return pick(false);
  }
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Remote revision {} is ahead of local revision {}, check for divergence", remote_number,
                 local_number);
  // A higher remote number is not enough: with local 7 and remote 10, the remote line may have
  // left the local one at 5. Moving to it would then leave local revisions out of the branch's
  // line, so the history is searched first.
  auto checking = remote_descends_from_local(repository, branch.id, remote_candidate, **local_state);
  const bool coherent = co_await std::move(checking);
  if (coherent) {
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Branch is coherent, sync to remote LATEST");
    co_return pick(true);
  }
  VESK_LOG_DEBUG(kBranchSwitchTarget, "Branch is divergent, sync to local LATEST");
  co_return pick(false);
}

// Gathers the latest revision of each side and settles the cases where one is absent;
// `choose_between` is needed only when both exist.
asio::awaitable<Result<SwitchTarget, CallError>> choose_switch_target(const RepositoryRef& repository,
                                                                      const BranchSwitchRequest& request,
                                                                      const SwitchBranch& branch,
                                                                      const base::Address& requested) {
  SwitchTarget values;
  auto head = co_await load_branch_head(repository, branch.id);
  // A head that gives no value counts as no local latest, the usual case for a branch not yet held
  // here.
  values.local_latest = head.value_or(base::Address{});
  const bool has_local = values.local_latest != base::Address{};
  // `remote_latest` stays zero in this case, so the target cannot come out as `from_remote`.
  if (request.local_only) {
    VESK_LOG_DEBUG(kBranchSwitchTarget, "Using local latest revision");
  } else {
    VESK_CO_TRY(remote, co_await remote_latest_of(repository, branch, has_local));
    values.remote_latest = remote;
  }
  const bool has_remote = values.remote_latest != base::Address{};
  const base::Address local_candidate = requested != base::Address{} ? requested : values.local_latest;
  const base::Address remote_candidate = requested != base::Address{} ? requested : values.remote_latest;
  // This holds for a requested revision as well: a branch with no latest on either side is refused
  // even though the revision itself was resolved.
  if (!has_local && !has_remote) {
    co_return std::unexpected(error_set::new_traced<CallError>(error_set::BranchNotFound{branch.name}));
  }
  if (!has_local) {
    values.revision = remote_candidate;
    values.from_remote = true;
    co_return values;
  }
  if (!has_remote) {
    VESK_LOG_DEBUG(kBranchSwitchTarget, "No remote branch available, sync to local latest");
    values.revision = local_candidate;
    co_return values;
  }
  co_return co_await choose_between(repository, branch, values, local_candidate, remote_candidate);
}

void send_switch_event(uint32_t type, const SwitchBranch& branch, const SwitchTarget& target) {
  // The event data holds a bare pointer to the name, so the string lives on the heap and its owner
  // is handed over with the event. Moving the shared pointer does not move the characters.
  auto held = std::make_shared<std::string>(branch.name);
  VeskBranchSwitchEventData data{};
  std::memcpy(data.branch, branch.id.bytes.data(), sizeof data.branch);
  data.branch_name = VeskCString{held->c_str(), held->size()};
  // `latest` is that of the picked side and not the target itself; an older requested revision
  // shows up only in `revision`.
  const base::Address& latest = target.from_remote ? target.remote_latest : target.local_latest;
  std::memcpy(data.latest, latest.bytes.data(), sizeof data.latest);
  std::memcpy(data.remote_latest, target.remote_latest.bytes.data(), sizeof data.remote_latest);
  std::memcpy(data.revision, target.revision.bytes.data(), sizeof data.revision);
  data.from_remote = target.from_remote ? 1 : 0;
  base::send_call_event_data(type, data, std::move(held));
}

// Runs the revision sync to an address that is already settled, so the caller's own lookup
// settings are not passed on.
asio::awaitable<SwitchResult> sync_working_tree(const RepositoryRef& repository, const BranchSwitchRequest& request,
                                                const base::Address& target) {
  SyncOptions options;
  options.revision = hex(target);
  options.reset = request.reset;
  options.force = request.force;
  options.dry_run = request.dry_run;
  options.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
  // Other instances are told at the end of `record_switch` instead, once the head and the anchors
  // name the new branch.
  options.notify_instances = false;
  auto syncing = sync_revision(repository, std::move(options));
  auto synced = co_await std::move(syncing);
  co_return forward<CallError>(std::move(synced), "Failed to synchronize state during branch switch");
}

// Writes the switch down in a fixed order: branch head, anchors, staged state, last sync, layers,
// notification. There is no rollback, so what was written before a failing step stays.
asio::awaitable<SwitchResult> record_switch(const RepositoryRef& repository, const BranchSwitchRequest& request,
                                            const SwitchBranch& branch, const SwitchTarget& target) {
  // The head is set to the target, not to the latest: with a latest at 7 and a request for 5, it
  // now stands at 5.
  auto storing = store_branch_head(repository, branch.id, target.revision, target.from_remote);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(stored), "Failed to store the new latest revision for branch"));
  auto anchoring_branch = co_await store_current_anchor_branch(repository, branch.id);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(anchoring_branch), ""));
  auto anchoring = co_await store_current_anchor(repository, target.revision);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(anchoring), ""));
  // `force` is tested first and so wins over `reset` and `bare`: the staged anchor is cleared to
  // zero and no marks are carried over.
  if (request.force) {
    const base::Address cleared{};
    auto clearing = co_await store_staged_anchor(repository, cleared);
    VESK_CO_TRY_VOID(forward<CallError>(std::move(clearing), "Failed to rebase staged anchor"));
  } else {
    // A reset brought the whole working tree to the target, unless it was left alone.
    CarriedMarks carried = request.reset ? CarriedMarks::UntrackedOnly : CarriedMarks::ExceptRewritten;
    // No sync ran for a bare switch, so this overrides the choice made for `reset`.
    if (request.bare) carried = CarriedMarks::All;
    auto rebasing = rebase_staged_state(repository, target.revision, carried);
    auto rebased = co_await std::move(rebasing);
    VESK_CO_TRY_VOID(forward<CallError>(std::move(rebased), "Failed to rebase staged anchor"));
  }
  // A local pick says nothing about the server, so it leaves the last-sync record as it was.
  if (target.from_remote) co_await store_branch_last_sync(repository, BranchValueWrite{branch.id, target.revision});
  if (!request.bare) {
    LayerBranchSwitch layers{branch.id, branch.name, target.revision, request.reset, request.force};
    VESK_CO_TRY_VOID(co_await switch_branch_in_layers(repository, std::move(layers)));
  }
  // Reached only when the steps before it succeeded, layers included, so that notified instances
  // find the switch recorded.
  co_await notify_instances_on_branch(repository, branch.id);
  co_return SwitchResult{};
}

}  // namespace

// Takes both arguments by value because the coroutine can outlive the caller's objects; the
// helpers take references into this frame and are awaited before it ends.
asio::awaitable<SwitchResult> switch_branch(RepositoryRef repository, BranchSwitchRequest request) {
  auto resolving = resolve_switch_branch(repository, request.branch);
  VESK_CO_TRY(branch, co_await std::move(resolving));
  auto requesting = resolve_requested(repository, request, branch);
  VESK_CO_TRY(requested, co_await std::move(requesting));
  auto choosing = choose_switch_target(repository, request, branch, requested);
  VESK_CO_TRY(target, co_await std::move(choosing));
  // Sent before the staged-state check and the sync, so a listener can see a begin event with no
  // end event when one of them fails.
  send_switch_event(kBranchSwitchBeginEvent, branch, target);
  // Without a local latest the branch is new here, and its parent may be missing too. The parent
  // chain has to stand before the head of this branch is recorded.
  if (target.local_latest == base::Address{}) {
    auto ensuring = ensure_branch_with_ancestors(repository, branch.parent);
    VESK_CO_TRY_VOID(co_await std::move(ensuring));
  }
  if (!request.force && !request.reset) {
    constexpr std::string_view kStagedRefusal = "Unable to switch branch when there is a staged state";
    VESK_CO_TRY_VOID(co_await refuse_staged_changes<CallError>(repository, kStagedRefusal));
  }
  if (!request.bare) {
    VESK_CO_TRY_VOID(co_await sync_working_tree(repository, request, target.revision));
  }
  // A dry run goes through the sync, which gets the flag itself, but leaves head, anchors, staged
  // state and layers alone; the end event is still sent.
  if (!request.dry_run) {
    VESK_CO_TRY_VOID(co_await record_switch(repository, request, branch, target));
  }
  // Carries the same target as the begin event, so the latest values are those found before the
  // switch.
  send_switch_event(kBranchSwitchEndEvent, branch, target);
  co_return SwitchResult{};
}

}  // namespace vesk::revision
