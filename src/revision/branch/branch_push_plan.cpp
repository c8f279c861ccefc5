/*
 * Works out what a branch push has to send and brings the server's branch record into a state that
 * can receive it. `plan_branch_push` connects, looks up the server's branch and lets
 * `HistoryReconciler` walk local history back to something the server knows. After the begin
 * event, `settle_branch_on_server` refuses a diverged branch, restores or creates the branch on
 * the server, or ends the push early. The plan is filled step by step, and later steps read what
 * earlier ones put there. An empty result means success with nothing to publish.
 */
#include "revision/branch/branch_push_plan.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "error_set/traced_text.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/state_content_access.h"
#include "revision/history/branch_history_walk.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::PushError;
namespace msg = error_set::msg::branch_push;
using Addresses = std::vector<base::Address>;

constexpr std::string_view kBranchPushPlanTarget = "vesk_revision::branch::push";

error_set::Traced<PushError> push_refusal(std::string_view text) {
  return error_set::internal_from_text<PushError>(text);
}

// What the server knows of a branch; nothing (logged unless the server does not know it) when the
// lookup fails.
asio::awaitable<std::optional<ResolvedBranch>> remote_record(const RemoteConnectionRef& connection,
                                                             base::Id16 repository_id, base::Id16 branch,
                                                             bool pushed) {
  // A network or server error ends in the same empty result as an unknown branch, so the caller
  // plans as if the branch were new; just the log tells them apart. `pushed` affects nothing but
  // the log text.
  auto fetching = fetch_remote_branch(connection, repository_id, branch);
  auto fetched = co_await std::move(fetching);
  if (fetched) co_return std::move(*fetched);
  if (!fetched.error().inner.is<error_set::BranchNotFound>()) {
    const std::string text = error_set::traced_to_string(fetched.error());
    if (pushed) {
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Failed to load remote branch info, assuming branch does not exist on remote: {}", text);
    } else {
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Failed to load remote branch info for {}, assuming branch does not exist on remote: {}",
                     base::id16_to_hex_string(branch), text);
    }
  }
  co_return std::nullopt;
}

// Metadata is synced before it is read, so the name and branch stack used for the plan come from
// the record that this sync yields.
asio::awaitable<PushResult<BranchSummary>> branch_summary(const RepositoryRef& repository, base::Id16 branch) {
  auto syncing = sync_branch_metadata(repository, branch);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(blob, forward<PushError>(std::move(synced), msg::kLoadingBranchMetadata));
  auto walking = walk_branch_metadata(repository, std::move(blob), branch);
  auto walked = co_await std::move(walking);
  co_return forward<PushError>(std::move(walked), msg::kLoadingBranchMetadata);
}

struct Reconciled {
  // Ordered from newest to oldest across all branches walked; the publisher relies on this and
  // iterates backwards.
  Addresses revisions_to_push;
  uint64_t remote_changes = 0;
  // The part of `remote_changes` found on the pushed branch itself. Divergence is judged by this
  // count, so server changes on a parent branch do not block the push.
  uint64_t branch_remote_changes = 0;
  // Stays zero when the walk ends without meeting a latest revision on the server.
  base::Address found_latest;
};

// The history walk: from the pushed revision back to the server's latest revision of the branch,
// continuing into parent branches the server does not know yet.
class HistoryReconciler {
 public:
  HistoryReconciler(const PushRequest& request, const RemoteConnectionRef& connection, base::Id16 default_branch)
      : request_(request), connection_(connection), default_branch_(default_branch),
        states_(repository_states(request.repository)) {}

  // Example: the server does not know branch F with revisions F1 and F2, which starts at M3 of
  // main, and its main is at M2. The first round collects F2 and F1 and moves on to main at M3;
  // the second meets M2 and adds M3. The result is F2, F1, M3. It is moved out on return, so an
  // instance serves one run.
  asio::awaitable<PushResult<Reconciled>> run(base::Address remote_latest) {
    base::Id16 branch = request_.branch;
    base::Address revision = request_.revision;
    base::Address latest = remote_latest;
    for (;;) {
      // The pushed branch was already looked up by the caller; only the parent branches reached
      // later need a request of their own.
      if (branch != request_.branch) {
        auto looking = remote_record(connection_, request_.repository->repository_id(), branch, false);
        auto record = co_await std::move(looking);
        latest = record ? record->latest : base::Address{};
      }
      auto summarizing = branch_summary(request_.repository, branch);
      VESK_CO_TRY(summary, co_await std::move(summarizing));
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Walking history for branch {} at revision {}", base::id16_to_hex_string(branch),
                     base::address32_to_hex_string(revision));
      // The default branch ends the walk even with a zero latest: there is no parent to continue
      // into, so its history is compared with nothing.
      if (latest != base::Address{} || branch == default_branch_) {
        auto meeting = meet_remote_latest(branch, revision, latest);
        VESK_CO_TRY_VOID(co_await std::move(meeting));
        co_return std::move(out_);
      }
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Remote latest is zero, collect revisions and continue");
      auto collecting = collect_branch_revisions(summary.stack, revision);
      VESK_CO_TRY(parent, co_await std::move(collecting));
      // The next round continues in the parent at the branch point, which is itself not collected
      // yet.
      revision = parent.branch_point;
      branch = parent.parent;
      auto status = co_await load_branch_head_status(request_.repository, branch);
      // Only a status that was read and is false ends the walk here. If it cannot be read, the
      // walk goes on and asks the server about the parent.
      if (status && !*status) {
        VESK_LOG_DEBUG(kBranchPushPlanTarget, "Parent branch is known to be convergent, stop iterating revisions to push");
        co_return std::move(out_);
      }
    }
  }

 private:
  asio::awaitable<PushResult<void>> meet_remote_latest(base::Id16 branch, base::Address revision,
                                                       base::Address latest) {
    // When the server's latest is a direct parent or the merge parent of the pushed state, there
    // is no need to walk the history: one revision is added and the remote change counts stay
    // untouched.
    const bool is_parent = latest == state_parent(*request_.state) || latest == state_merge_parent(*request_.state);
    if (latest != base::Address{} && is_parent) {
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Only single revision to push");
      out_.revisions_to_push.push_back(revision);
      out_.found_latest = latest;
      co_return PushResult<void>{};
    }
    VESK_LOG_DEBUG(kBranchPushPlanTarget, "Found remote latest or reached initial branch");
    // The first argument is the server's side and the second the local one, so `ahead_a` holds
    // what the server has in addition and `ahead_b` what has to be pushed. Swapping them would
    // turn remote changes into revisions to push.
    auto walking = walk_branch_history(latest, revision, request_.repository);
    auto walked = co_await std::move(walking);
    VESK_CO_TRY(walk, forward<PushError>(std::move(walked), "reconciling branch history"));
    out_.revisions_to_push.insert(out_.revisions_to_push.end(), walk.ahead_b.begin(), walk.ahead_b.end());
    out_.remote_changes += walk.ahead_a.size();
    if (branch == request_.branch) out_.branch_remote_changes = walk.ahead_a.size();
    if (latest != base::Address{}) {
      out_.found_latest = latest;
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Found remote latest {}", base::address32_to_hex_string(latest));
    } else {
      VESK_LOG_DEBUG(kBranchPushPlanTarget, "Remote latest is zero, reached initial branch");
    }
    co_return PushResult<void>{};
  }

  // The revisions of a branch the server does not know, from `revision` back to its branch point;
  // the branch's first stack entry.
  asio::awaitable<PushResult<BranchStackEntry>> collect_branch_revisions(const std::vector<BranchStackEntry>& stack,
                                                                         base::Address revision) {
    // Without a branch point the loop below would have nowhere to stop.
    if (stack.empty() || stack.front().branch_point == base::Address{}) {
      co_return std::unexpected(push_refusal("Invalid branch data, unknown branch point"));
    }
    const BranchStackEntry first = stack.front();
    auto point_loading = deserialize_state(first.branch_point, *states_);
    auto point_loaded = co_await std::move(point_loading);
    VESK_CO_TRY(point, forward<PushError>(std::move(point_loaded), msg::kDeserializingBranchPointState));
    // Lets the loop notice that it has passed the branch point on another line of history. With a
    // point numbered 10, a cursor that goes 12, 11 and then to a different revision 10 is refused
    // at 9 and need not run to the start of history.
    const uint64_t point_number = state_revision_number(*point);
    for (base::Address cursor = revision; cursor != first.branch_point;) {
      // A history that ends before reaching the branch point cannot be on this branch.
      if (cursor == base::Address{}) co_return std::unexpected(push_refusal("Local branch metadata is out of date"));
      auto loading = deserialize_state(cursor, *states_);
      auto loaded = co_await std::move(loading);
      VESK_CO_TRY(state, forward<PushError>(std::move(loaded), msg::kDeserializingRevisionState));
      if (state_revision_number(*state) < point_number) {
        co_return std::unexpected(push_refusal("Local branch metadata is out of date"));
      }
      out_.revisions_to_push.push_back(cursor);
      // Follows first parents only; merged-in history is not added to the list.
      cursor = state_parent(*state);
    }
    co_return first;
  }

  const PushRequest& request_;
  // Refers to the connection inside the caller's plan, so the plan must not be moved while a run
  // is in progress.
  const RemoteConnectionRef& connection_;
  const base::Id16 default_branch_;
  const StateRepositoryRef states_;
  Reconciled out_;
};

// Owns the two strings that the begin event's data points into; it is passed along with the event.
struct BeginEventTexts {
  std::string url;
  std::string name;
};

// Needs `plan.summary` to be filled already, for the branch name. The count of revisions is the
// one found by the walk, since a forced push of an old revision is added to the list only later.
void send_begin_event(const PushRequest& request, const PushPlan& plan, const Reconciled& reconciled,
                      bool up_to_date, bool is_default) {
  auto texts = std::make_shared<BeginEventTexts>(BeginEventTexts{plan.connection->target().remote_url, plan.summary.name});
  VeskBranchPushBeginEventData data{};
  data.url = VeskCString{texts->url.c_str(), texts->url.size()};
  std::memcpy(data.repository_id, request.repository->repository_id().bytes.data(), 16);
  std::memcpy(data.branch_id, request.branch.bytes.data(), 16);
  data.branch_name = VeskCString{texts->name.c_str(), texts->name.size()};
  std::memcpy(data.found_latest, reconciled.found_latest.bytes.data(), 32);
  std::memcpy(data.revision, request.revision.bytes.data(), 32);
  data.remote_changes = reconciled.remote_changes;
  data.revisions_to_push = reconciled.revisions_to_push.size();
  data.up_to_date = up_to_date ? 1 : 0;
  data.is_default = is_default ? 1 : 0;
  data.linked = request.repository->is_linked() ? 1 : 0;
  data.layer = request.repository->is_layer() ? 1 : 0;
  base::send_call_event_data(65, data, std::move(texts));
}

void send_revision_event(uint32_t type, const base::Address& revision) {
  VeskBranchPushRevisionEventData data{};
  std::memcpy(data.revision, revision.bytes.data(), 32);
  base::send_call_event_data(type, data);
}

asio::awaitable<PushResult<base::Id16>> default_branch_of(const RepositoryRef& repository) {
  auto loading = load_repository_metadata(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(address, forward<PushError>(std::move(loaded), msg::kLoadingRepositoryMetadataHash));
  auto parsing = parse_repository_metadata(repository, address);
  auto parsed = co_await std::move(parsing);
  VESK_CO_TRY(metadata, forward<PushError>(std::move(parsed), msg::kLoadingRepositoryMetadata));
  co_return metadata.default_branch;
}

// Opens the storage session right away, so a push that cannot reach storage fails before it
// changes anything on the server.
asio::awaitable<PushResult<PushPlan>> connect_for_push(const RepositoryRef& repository) {
  auto connecting = get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection, forward<PushError>(std::move(connected), "acquiring remote"));
  auto asking = connection->revision_client(repository->repository_id());
  auto asked = co_await std::move(asking);
  VESK_CO_TRY(client, forward<PushError>(std::move(asked), msg::kAcquiringRevisionProtocol));
  storage::RemoteSource source = make_remote_session_source(repository);
  auto starting = source->get_or_populate_session();
  auto started = co_await std::move(starting);
  VESK_CO_TRY_VOID(forward<PushError>(std::move(started), msg::kOpeningStorageSession));
  // The three empty members are filled in by the planning steps that follow.
  co_return PushPlan{std::move(connection), std::move(client), std::move(source), {}, {}, {}};
}

// Steps after the walk that may end the push early or change what the server knows.
asio::awaitable<PushResult<bool>> settle_branch_on_server(const PushRequest& request, PushPlan& plan,
                                                          const ResolvedBranch& server, Reconciled& reconciled,
                                                          bool up_to_date) {
  const PushSwitches& switches = request.switches;
  // The server is already at the pushed revision, so no revisions are published, even with force.
  // At most a deleted branch is restored; a dry run leaves it deleted.
  if (up_to_date) {
    if (!server.deleted || switches.dry_run) co_return false;
    VESK_LOG_DEBUG(kBranchPushPlanTarget, "Branch deleted on server with same latest, restoring via branch_create");
    auto creating = create_branch_on_server(request, plan);
    VESK_CO_TRY_VOID(co_await std::move(creating));
    co_return false;
  }
  // Extra revisions on the server are acceptable if the caller forces the push, leaves the merge
  // to the server, or pushes a linked repository.
  const bool may_override =
      reconciled.branch_remote_changes == 0 || switches.force || request.fast_forward_merge || request.repository->is_linked();
  if (!may_override) {
    VESK_LOG_DEBUG(kBranchPushPlanTarget, "Branch divergence detected, {} remote changes", reconciled.branch_remote_changes);
    co_return std::unexpected(push_refusal("Branch has diverged, sync to merge remote changes"));
  }
  // Example: the server is at R5 and the older R3 is pushed. The walk finds nothing to send and
  // two remote changes, R4 and R5. With force the list becomes {R3}, so the branch is set back;
  // without force it stays empty.
  if (reconciled.revisions_to_push.empty() && request.revision != base::Address{} && switches.force) {
    VESK_LOG_DEBUG(kBranchPushPlanTarget, "Branch push of old revision detected, {} remote changes", reconciled.remote_changes);
    reconciled.revisions_to_push.push_back(request.revision);
  }
  // A deleted branch is restored first, so that the branch exists again when the revisions are
  // pushed to it.
  if (server.deleted && !switches.dry_run) {
    VESK_LOG_DEBUG(kBranchPushPlanTarget, "Branch deleted on server, restoring via branch_create before push");
    auto creating = create_branch_on_server(request, plan);
    VESK_CO_TRY_VOID(co_await std::move(creating));
  }
  // A zero metadata address stands for a branch the server has no record of, including a lookup
  // that failed.
  if (server.metadata == base::Address{}) {
    // A new branch starts at its branch point, or at zero if it has no stack entry.
    const base::Address point = plan.summary.stack.empty() ? base::Address{} : plan.summary.stack.front().branch_point;
    send_revision_event(71, point);
    if (switches.dry_run) {
      // A dry run assumes that the creation would give the expected address, so the later events
      // look as they would in a real push.
      plan.remote_latest = point;
    } else {
      auto creating = create_branch_on_server(request, plan);
      VESK_CO_TRY(created, co_await std::move(creating));
      plan.remote_latest = created;
      // Any other address means that the server's branch does not start where the plan assumes, so
      // the push stops before publishing and event 72 is not sent.
      if (created != point) {
        co_return std::unexpected(error_set::internal_from_owned_text<PushError>(
            fmt::format("Failed to create branch {}, remote latest now at {}", plan.summary.name,
                        base::address32_to_hex_string(created)),
            error_set::SourcePosition::of(std::source_location::current())));
      }
      const BranchValueWrite synced{request.branch, point};
      co_await store_branch_last_sync(request.repository, synced);
    }
    send_revision_event(72, plan.remote_latest);
  }
  co_return true;
}

}  // namespace

// Sends the local summary, so `plan.summary` has to be filled first. The plan itself is not
// updated: the caller decides whether the returned address becomes `remote_latest`. It also serves
// to restore a branch deleted on the server.
asio::awaitable<PushResult<base::Address>> create_branch_on_server(const PushRequest& request, const PushPlan& plan) {
  RemoteBranchCreate created{request.branch, plan.summary.name, plan.summary.category, plan.summary.creator,
                             plan.summary.stack};
  auto creating = plan.client->branch_create(std::move(created));
  auto outcome = co_await std::move(creating);
  co_return forward<PushError>(std::move(outcome), msg::kCreatingBranchOnRemote);
}

asio::awaitable<PushResult<std::optional<PushPlan>>> plan_branch_push(const PushRequest& request) {
  const RepositoryRef& repository = request.repository;
  auto connecting = connect_for_push(repository);
  VESK_CO_TRY(plan, co_await std::move(connecting));
  auto defaulting = default_branch_of(repository);
  VESK_CO_TRY(default_branch, co_await std::move(defaulting));
  auto looking = remote_record(plan.connection, repository->repository_id(), request.branch, true);
  const std::optional<ResolvedBranch> found = co_await std::move(looking);
  // With no record, a default one takes its place, and its zero addresses lead the later steps to
  // treat the branch as new.
  const ResolvedBranch server = found.value_or(ResolvedBranch{});
  plan.remote_latest = server.latest;

  // The reconciler and `send_begin_event` work from the server's state as found above;
  // `settle_branch_on_server` may change it, so it has to come after them.
  HistoryReconciler reconciler(request, plan.connection, default_branch);
  auto reconciling = reconciler.run(server.latest);
  VESK_CO_TRY(reconciled, co_await std::move(reconciling));
  const bool up_to_date = server.latest == request.revision;
  auto summarizing = branch_summary(repository, request.branch);
  VESK_CO_TRY(summary, co_await std::move(summarizing));
  plan.summary = std::move(summary);
  send_begin_event(request, plan, reconciled, up_to_date, request.branch == default_branch);

  auto settling = settle_branch_on_server(request, plan, server, reconciled, up_to_date);
  VESK_CO_TRY(go_on, co_await std::move(settling));
  if (!go_on) co_return std::optional<PushPlan>{};
  // Taken only now, because settling may still have added a revision to the list.
  plan.revisions_to_push = std::move(reconciled.revisions_to_push);
  co_return std::optional<PushPlan>(std::move(plan));
}

}  // namespace vesk::revision
