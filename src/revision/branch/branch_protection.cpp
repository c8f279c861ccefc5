/*
 * Changes a branch's protect flag and announces the result. `set_branch_protected` takes one of
 * two routes, depending on whether a remote connection is available: a setter changes the server's
 * record, or the local metadata blob is edited and stored. Both routes then share one tail, which
 * reads the branch name back from the metadata and sends the event. The installed setter is
 * process-wide state behind `setter_mutex`.
 */
#include "revision/branch/branch_protection.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/call_event.h"
#include "error_set/convert.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_resolution.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_change.h"
#include "revision/repository/remote_connect.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kProtectKey = "protect";

std::mutex setter_mutex;
// Callers hold `setter_mutex` for as long as they use the returned reference, because reading a
// `std::function` while another thread replaces it is a data race.
BranchMetadataSetter& installed_setter() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* setter = new BranchMetadataSetter;
  return *setter;
}

// The server's copy changed by the metadata component: the same compare-and-swap as a metadata set.
asio::awaitable<BranchResult<void>> set_through_metadata(RepositoryRef repository, base::Id16 branch,
                                                         std::vector<std::string> keys,
                                                         std::vector<std::vector<uint8_t>> values,
                                                         std::vector<uint8_t> types) {
  // The parameters are moved from here, so both counts below have to be taken from the vectors
  // inside `assignments`.
  MetadataAssignments assignments{std::move(keys), std::move(values), std::move(types), 0, 0};
  assignments.given_values = assignments.values.size();
  assignments.given_formats = assignments.types.size();
  auto setting = set_branch_metadata(std::move(repository), branch, std::move(assignments));
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(error_set::convert_into<BranchError>(std::move(set.error())));
  co_return BranchResult<void>{};
}

// Returns a copy, so the lock is released before the setter runs: no mutex is held across a
// suspension, and replacing the setter does not disturb a call in progress.
BranchMetadataSetter current_setter() {
  std::lock_guard lock(setter_mutex);
  if (!installed_setter()) return &set_through_metadata;
  return installed_setter();
}

asio::awaitable<BranchResult<void>> protect_on_server(RepositoryRef repository, base::Id16 branch, bool protect) {
  const std::string_view context = protect ? "Failed to protect branch on remote" : "Failed to unprotect branch on remote";
  // This copy has to stay in the coroutine frame until the await below ends, since a setter that
  // is a capturing lambda coroutine reads its captures from it.
  BranchMetadataSetter setter = current_setter();
  // One key, one value, one type: protecting sends the value list {{1}}, unprotecting {{0}}, both
  // with the type `Flag`.
  std::vector<std::vector<uint8_t>> values{{static_cast<uint8_t>(protect ? 1 : 0)}};
  std::vector<uint8_t> types{static_cast<uint8_t>(MetadataValueType::Flag)};
  auto setting = setter(repository, branch, {std::string(kProtectKey)}, std::move(values), std::move(types));
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(error_set::add_context(std::move(set.error()), context));
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<void>> protect_locally(RepositoryRef repository, base::Id16 branch, bool protect) {
  VESK_CO_TRY(blob, co_await sync_branch_metadata(repository, branch));
  VESK_CO_TRY_VOID(
      forward<BranchError>(set_metadata_flag(blob, kProtectKey, protect), "Failed to update branch protect metadata"));
  auto stored = co_await store_branch_metadata(repository, branch, std::move(blob));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return BranchResult<void>{};
}

void send_protection_event(uint32_t type, std::string name) {
  auto held = std::make_shared<std::string>(std::move(name));
  base::send_call_event_data(type, VeskCString{held->c_str(), held->size()}, held);
}

}  // namespace

void install_branch_metadata_setter(BranchMetadataSetter setter) {
  std::lock_guard lock(setter_mutex);
  installed_setter() = std::move(setter);
}

asio::awaitable<BranchResult<void>> set_branch_protected(RepositoryRef repository, base::Id16 branch, bool protect) {
  // Failing to get a connection selects the local route and the error is not reported. Once
  // connected, a failed server change is returned and the local route is not tried.
  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    VESK_CO_TRY_VOID(co_await protect_on_server(repository, branch, protect));
  } else {
    VESK_CO_TRY_VOID(co_await protect_locally(repository, branch, protect));
  }
  // The flag is already changed at this point, so an error from here on does not mean that the
  // change was undone.
  VESK_CO_TRY(address, co_await resolve_branch_metadata_address(repository, branch));
  auto decoded = co_await decode_branch_metadata(repository, address);
  if (!decoded) co_return std::unexpected(error_set::add_context(std::move(decoded.error()), "Failed to load branch metadata"));
  VESK_CO_TRY(name, read_branch_name(*decoded));
  send_protection_event(protect ? kBranchProtectedEvent : kBranchUnprotectedEvent, std::move(name));
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<void>> protect_branch_by_text(RepositoryRef repository, std::string text, bool protect) {
  auto resolving = resolve_branch(repository, std::move(text));
  VESK_CO_TRY(resolved, co_await std::move(resolving));
  co_return co_await set_branch_protected(std::move(repository), resolved.id, protect);
}

}  // namespace vesk::revision
