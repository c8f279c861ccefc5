/*
 * Collects where a branch stands locally and on the server and sends it as a single event. The
 * branch metadata gives the id, name and stack; from the id come the local head, the server's head
 * and the last sync, which are compared to tell which side is ahead. Failures on the server side
 * do not fail the report but show up as cleared flags and zero values. `StatusRevisionStep` runs
 * this in a task of its own and keeps the outcome, so that other phases can wait for it and pick
 * up its error.
 */
#include "revision/status/status_revision.h"

#include <cstring>
#include <memory>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/debug_record.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "revision/status/status_merge_point.h"

namespace vesk::revision {
namespace {

// Copies as many bytes as the source holds, so `out` must have room for all of them.
void copy_bytes(uint8_t* out, std::span<const uint8_t> bytes) { std::memcpy(out, bytes.data(), bytes.size()); }

template <size_t N>
std::span<const uint8_t> bytes_of(const uint8_t (&array)[N]) {
  return std::span<const uint8_t>(array, N);
}

// The server's head of the branch, when a connection exists and the server knows the branch.
struct RemoteHead {
  bool authorized = false;
  bool exists = false;
  base::Address latest;
};

// Never fails: without a connection, or after any fetch error other than an unknown branch, the
// head stays empty with both flags false.
asio::awaitable<RemoteHead> lookup_remote_head(const RepositoryRef& context, base::Id16 branch) {
  RemoteHead head;
  auto connection = co_await get_remote_connection(*context);
  if (!connection) co_return head;
  auto fetched = co_await fetch_remote_branch(*connection, context->repository_id(), branch);
  if (fetched) {
    head.authorized = true;
    head.exists = true;
    head.latest = fetched->latest;
  } else if (fetched.error().inner.kind() == error_set::ErrorKind::BranchNotFound) {
    // The server answered that it does not know the branch, so access was granted even though
    // there is no head.
    head.authorized = true;
  }
  co_return head;
}

}  // namespace

// Compares by address first and by revision number only when the addresses differ. Without
// `head_status` only the remote can be ahead: local 5 and remote 8 sets `remote_ahead`, local 8
// and remote 5 sets nothing. With it, the local side is always ahead: local 8 and remote 5 adds
// `remote_ahead` only if the remote has moved since the last sync, while 5 and 8, or 5 and 5, sets
// both.
BranchDivergence branch_divergence(const base::Address& local, const base::Address& remote,
                                   const base::Address& last_sync, bool remote_loaded, bool head_status,
                                   uint64_t local_number, uint64_t remote_number) {
  BranchDivergence out;
  // Without a loaded remote state there is no number to compare, so neither side is marked ahead.
  if (remote == local || !remote_loaded) return out;
  if (!head_status) {
    out.remote_ahead = local_number < remote_number;
  } else if (local_number > remote_number) {
    out.local_ahead = true;
    out.remote_ahead = remote != last_sync;
  } else {
    out.local_ahead = true;
    out.remote_ahead = true;
  }
  return out;
}

std::string_view divergence_label(const BranchDivergence& divergence) {
  if (divergence.local_ahead && divergence.remote_ahead) return "divergent";
  if (divergence.local_ahead) return "local ahead";
  if (divergence.remote_ahead) return "remote ahead";
  return "synchronized";
}

std::string status_revision_debug_text(const VeskRepositoryStatusRevisionEventData& data) {
  std::string out;
  error_set::DebugRecord record(out, "VeskRepositoryStatusRevisionEventData");
  record.hex("repository", bytes_of(data.repository.bytes));
  record.hex("branch", bytes_of(data.branch.bytes));
  std::string& name = record.field("branch_name");
  name += '"';
  // The name is appended by its length, not up to a terminator; a null pointer leaves empty
  // quotes.
  if (data.branch_name.ptr != nullptr) name.append(data.branch_name.ptr, data.branch_name.len);
  name += '"';
  record.hex("revision", bytes_of(data.revision.bytes));
  record.number("revision_number", data.revision_number);
  record.hex("revision_staged", bytes_of(data.revision_staged.bytes));
  record.hex("revision_merged", bytes_of(data.revision_merged.bytes));
  record.hex("revision_merged_parent_branch", bytes_of(data.revision_merged_parent_branch.bytes));
  record.hex("revision_local", bytes_of(data.revision_local.bytes));
  record.number("revision_local_number", data.revision_local_number);
  record.hex("revision_remote", bytes_of(data.revision_remote.bytes));
  record.number("revision_remote_number", data.revision_remote_number);
  record.boolean("is_local_ahead", data.is_local_ahead != 0);
  record.boolean("is_remote_ahead", data.is_remote_ahead != 0);
  record.boolean("remote_available", data.remote_available != 0);
  record.boolean("remote_authorized", data.remote_authorized != 0);
  record.boolean("remote_branch_exist", data.remote_branch_exist != 0);
  record.finish();
  return out;
}

asio::awaitable<StatusResult<void>> report_status_revision(StatusRevisionInputs inputs) {
  const RepositoryRef& context = inputs.context;
  const StateRepositoryRef repository = repository_states(context);

  auto synced = co_await sync_branch_metadata(context, inputs.branch);
  VESK_CO_TRY(metadata, with_status_context(std::move(synced), "loading branch metadata"));
  // Read now because the metadata is moved into the walk below.
  const std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  auto walked = co_await walk_branch_metadata(context, std::move(metadata), inputs.branch);
  VESK_CO_TRY(info, with_status_context(std::move(walked), "loading branch info"));

  auto head = co_await load_branch_head(context, info.id);
  const base::Address local_latest = head ? *head : base::Address{};
  auto local_loaded = co_await deserialize_state(local_latest, *repository);
  VESK_CO_TRY(local_state, with_status_context(std::move(local_loaded), "deserializing local state"));

  const RemoteHead remote = co_await lookup_remote_head(context, info.id);
  StateRef remote_state;
  if (remote.exists) {
    auto remote_loaded = co_await deserialize_state(remote.latest, *repository);
    // A remote state that cannot be loaded leaves `remote_state` null. The event then still
    // carries the remote address, but with number 0 and no side ahead.
    if (remote_loaded) remote_state = std::move(*remote_loaded);
  }

  base::Address merged_from_parent;
  // The history walk is made only on request and only for a branch with a recorded branch point;
  // otherwise the merge point stays zero in the event.
  if (inputs.sync_point && !stack.empty() && stack.front().branch_point != base::Address{}) {
    auto found = co_await find_parent_merge_point(context, info.id, revision_state_address(*inputs.current),
                                                  stack.front().branch_point, stack.front().parent);
    VESK_CO_TRY(point, std::move(found));
    merged_from_parent = point;
  }

  auto last_sync_loaded = co_await load_branch_last_sync(context, info.id);
  const base::Address last_sync = last_sync_loaded ? *last_sync_loaded : base::Address{};
  auto head_status_loaded = co_await load_branch_head_status(context, info.id);
  // Taken as true when it cannot be loaded, so a remote that differs then marks the local side as
  // ahead.
  const bool head_status = head_status_loaded ? *head_status_loaded : true;

  const base::Address remote_latest = remote.exists ? remote.latest : base::Address{};
  const uint64_t local_number = state_revision_number(*local_state);
  const uint64_t remote_number = remote_state ? state_revision_number(*remote_state) : 0;
  const BranchDivergence divergence = branch_divergence(local_latest, remote_latest, last_sync, remote_state != nullptr,
                                                        head_status, local_number, remote_number);
  VESK_LOG_DEBUG(kStatusTarget, "Branch is {}, remote LATEST {}, local LATEST {}, last sync {}",
                 divergence_label(divergence), base::address32_to_hex_string(remote_latest),
                 base::address32_to_hex_string(local_latest), base::address32_to_hex_string(last_sync));

  // The event data only points into this string. Shared ownership is handed over with the event
  // below, so the bytes outlive this coroutine for as long as the event holds them.
  auto name = std::make_shared<std::string>(info.name);
  VeskRepositoryStatusRevisionEventData data{};
  copy_bytes(data.repository.bytes, context->repository_id().bytes);
  copy_bytes(data.branch.bytes, info.id.bytes);
  data.branch_name = VeskCString{name->c_str(), name->size()};
  copy_bytes(data.revision.bytes, revision_state_address(*inputs.current).bytes);
  data.revision_number = state_revision_number(*inputs.current);
  // Left zero when nothing is staged. The merge parent below is copied in either case.
  if (inputs.staged_changes_exist) copy_bytes(data.revision_staged.bytes, revision_state_address(*inputs.staged).bytes);
  copy_bytes(data.revision_merged.bytes, state_merge_parent(*inputs.staged).bytes);
  copy_bytes(data.revision_merged_parent_branch.bytes, merged_from_parent.bytes);
  copy_bytes(data.revision_local.bytes, local_latest.bytes);
  data.revision_local_number = local_number;
  copy_bytes(data.revision_remote.bytes, remote_latest.bytes);
  data.revision_remote_number = remote_number;
  data.is_local_ahead = divergence.local_ahead;
  data.is_remote_ahead = divergence.remote_ahead;
  // Asked separately because the remote head does not tell a missing connection from a failed
  // fetch: with a connection and a refused fetch, `remote_available` is true and
  // `remote_authorized` false.
  auto available = co_await get_remote_connection(*context);
  data.remote_available = available.has_value();
  data.remote_authorized = remote.authorized;
  data.remote_branch_exist = remote.exists;

  VESK_LOG_DEBUG(kStatusTarget, "Repository status: {}", status_revision_debug_text(data));
  base::send_call_event_data(VESK_EVENT_REPOSITORY_STATUS_REVISION, data, std::move(name));
  co_return StatusResult<void>{};
}

// The report is spawned on construction, so it makes progress before anyone waits for it.
StatusRevisionStep::StatusRevisionStep(StatusRevisionInputs inputs)
    : task_(base::spawn(report_status_revision(std::move(inputs)))) {}

// The first call joins the task and stores its outcome; later calls answer from the stored value,
// so the task is joined once. A task that did not complete is turned into an internal error and
// reads as not reported.
asio::awaitable<bool> StatusRevisionStep::reported() {
  if (!outcome_) {
    auto joined = co_await task_.join();
    if (joined) {
      outcome_ = std::move(*joined);
    } else {
      outcome_ = std::unexpected(error_set::internal_from_text<error_set::RepositoryStatusError>(
          "Status revision task failed"));
    }
  }
  co_return outcome_->has_value();
}

// Call only after `reported` has returned false, since the outcome must be present and hold an
// error. The error is moved out, so it can be taken once.
error_set::Traced<error_set::RepositoryStatusError> StatusRevisionStep::take_failure() {
  return std::move(*outcome_).error();
}

}  // namespace vesk::revision
