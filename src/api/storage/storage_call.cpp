/*
 * Gives the storage calls on an open handle their common start and end: it registers the call on
 * its handle, settles whether it runs local-only or remote-only, and folds the item statuses into
 * one CallOutcome. begin_handle_call has to come first, because the registration it leaves in the
 * call is what makes a closing handle wait. Store and transport errors become item statuses here,
 * join_item_tasks gathers the statuses of the finished tasks, and summarize_item_codes ranks them
 * to choose between success, invalid arguments and an internal failure. Only the session cache
 * carries state from one item to the next, and it belongs to a single call.
 */
#include "api/storage/storage_call.h"

#include <algorithm>

#include <fmt/core.h>

#include "error_set/sets.h"

namespace vesk::api {
namespace {

using error_set::ErrorKind;

// Where the summary errors of the item calls start their trace.
constexpr error_set::SourcePosition kInvalidSummaryPosition{"vesk/src/storage/mod", 233, 54};
constexpr error_set::SourcePosition kFailedSummaryPosition{"vesk/src/storage/mod", 236, 24};

uint32_t status_of_store_kind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::AddressNotFound:
    case ErrorKind::PayloadNotFound:
      return kItemMissing;
    case ErrorKind::SlowDown:
      return kItemSlowDown;
    case ErrorKind::Oversized:
      return kItemInvalid;
    default:
      return kItemFailed;
  }
}

// Worse statuses rank higher: invalid, failed, slow down, missing.
int rank_of(uint32_t status) {
  switch (status) {
    case kItemInvalid:
      return 4;
    case kItemFailed:
      return 3;
    case kItemSlowDown:
      return 2;
    case kItemMissing:
      return 1;
    default:
      // A status outside the list ranks with failed, so it can never turn the summary into invalid
      // arguments.
      return 3;
  }
}

}  // namespace

std::shared_ptr<InFlightCall> begin_handle_call(OperationCall& call, uint64_t handle_id) {
  auto registration = lookup_storage_handle(handle_id);
  if (!registration) return nullptr;
  // The call keeps its own reference, so the handle stays counted after the body drops the
  // returned pointer. With the local reference alone, a close could go on before the result was
  // reported.
  call.held_until_reported = registration;
  call.start_command_log();
  return registration;
}

CallOutcome unknown_handle_outcome() { return invalid_arguments_outcome(std::string(kUnknownHandleText)); }

CallOutcome invalid_arguments_outcome(std::string reason) {
  return CallOutcome::from_error(
      error_set::new_traced<error_set::HandleError>(error_set::InvalidArguments{std::move(reason)}));
}

CallOutcome invalid_arguments_outcome(CallRefusal refusal) {
  return CallOutcome::from_error(error_set::new_traced<error_set::HandleError>(
      error_set::InvalidArguments{std::move(refusal.reason)}, refusal.position));
}

std::expected<StorageCallMode, std::string> resolve_call_mode(const StorageHandle& handle,
                                                              const VeskCommonArgs& common) {
  const bool call_offline = common.offline != 0;
  const bool call_local = common.local != 0;
  const bool call_remote = common.remote != 0;
  // Looks at the call's own switches only. A call with offline=1 and remote=1 passes here and is
  // refused by the combined check below, with the other text.
  if (call_local && call_remote) {
    return std::unexpected(std::string(
        "per-call `globals.local=1` with `globals.remote=1` is not allowed; the call cannot be both "
        "local-only and remote-only"));
  }
  // Offline counts as local-only, whether it comes from the call or from the handle. For example,
  // bound_offline on the handle and remote=1 on the call make both values true, and the call is
  // refused.
  const bool local_only = call_local || call_offline || handle.bound_offline || handle.bound_local;
  const bool remote_only = call_remote || handle.bound_remote;
  if (local_only && remote_only) {
    return std::unexpected(std::string(
        "combined bound + per-call flags require both local-only and remote-only behavior; tighten the "
        "per-call flags so they do not contradict the handle's bound state"));
  }
  return StorageCallMode{local_only, remote_only};
}

HandleCallIds handle_call_ids(const OperationCall& call) {
  return HandleCallIds{std::string(call.context.call_id()), call.context.args().record().connection_option};
}

storage::RemoteSource PartitionSessionCache::session_for(const VeskId& partition, bool wanted) {
  if (!wanted) return nullptr;
  const base::Id16 key = id16_of(partition);
  // Only the last partition is remembered: requests for A, A, B, A build three sources, and just
  // the second A is a hit. The key is also set when the handle has no remote, so a null session is
  // cached like any other.
  if (partition_ && *partition_ == key) return session_;
  session_ = handle_.remote ? make_handle_session_source(handle_.remote, key, call_) : nullptr;
  partition_ = key;
  return session_;
}

uint32_t status_of(const storage::StoreError& error) { return status_of_store_kind(error.inner.kind()); }

uint32_t status_of(const storage::TracedStorageError& error) { return status_of_store_kind(error.inner.kind()); }

uint32_t status_of(const error_set::Traced<storage::TransportError>& error) {
  switch (error.inner.kind()) {
    case ErrorKind::NotFound:
    case ErrorKind::NoRemote:
      return kItemMissing;
    case ErrorKind::SlowDown:
      return kItemSlowDown;
    case ErrorKind::Oversized:
      return kItemInvalid;
    default:
      return kItemFailed;
  }
}

uint32_t status_through_storage(const error_set::Traced<storage::TransportError>& error) {
  switch (error.inner.kind()) {
    case ErrorKind::NotFound:
    case ErrorKind::NoRemote:
      return kItemMissing;
    case ErrorKind::SlowDown:
      return kItemSlowDown;
    default:
      return kItemFailed;
  }
}

// The outer optional ends the loop once the set is drained; the inner result tells whether the
// task delivered a status. Each joined task therefore adds exactly one entry, even when it failed.
asio::awaitable<std::vector<uint32_t>> join_item_tasks(base::JoinSet<uint32_t>& tasks) {
  std::vector<uint32_t> statuses;
  statuses.reserve(tasks.size());
  while (auto outcome = co_await tasks.join_next()) statuses.push_back(*outcome ? **outcome : kItemFailed);
  co_return statuses;
}

// The count comes from `statuses`, while `total` is only printed. Statuses {0, 2, 4} with a total
// of 3 for "put" give "2/3 put items failed"; the worst rank is 2 (slow down), so the outcome is
// an internal failure.
CallOutcome summarize_item_codes(const std::vector<uint32_t>& statuses, uint64_t total, std::string_view operation) {
  const auto failed = static_cast<uint64_t>(std::count_if(statuses.begin(), statuses.end(),
                                                          [](uint32_t status) { return status != kItemOk; }));
  if (failed == 0) return CallOutcome::success();
  int worst = 0;
  for (uint32_t status : statuses) {
    if (status != kItemOk) worst = std::max(worst, rank_of(status));
  }
  std::string summary = fmt::format("{}/{} {} items failed", failed, total, operation);
  // Only invalid has the top rank, so a single invalid item makes the whole call invalid
  // arguments, whatever the other items returned.
  if (worst == rank_of(kItemInvalid)) {
    return CallOutcome::from_error(error_set::new_traced<error_set::HandleError>(
        error_set::InvalidArguments{std::move(summary)}, kInvalidSummaryPosition));
  }
  return CallOutcome::from_error(
      error_set::internal_from_owned_text<error_set::HandleError>(std::move(summary), kFailedSummaryPosition));
}

bool is_zero(const VeskId& id) {
  return std::all_of(std::begin(id.bytes), std::end(id.bytes), [](uint8_t byte) { return byte == 0; });
}

bool is_zero(const VeskAddress& address) {
  return std::all_of(std::begin(address.bytes), std::end(address.bytes), [](uint8_t byte) { return byte == 0; });
}

}  // namespace vesk::api
