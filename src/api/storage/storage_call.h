// What every storage call on an open handle shares: finding the handle (and staying counted in
// flight on it until the caller has the result), the call's mode from its own switches and the
// handle's bound ones, the per-partition remote session cache, the rules that turn an error into an
// item status, the join of the item tasks, the summary of their statuses, and sending item events.
// One call's values are used by its body alone; the functions are safe from any task.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/frame/c_values.h"
#include "api/frame/call_frame.h"
#include "api/storage/handle_remote.h"
#include "api/storage/storage_handle.h"
#include "base/runtime/join_set.h"
#include "storage/fragment/storage_error.h"
#include "storage/local/local_store_error.h"
#include "vesk/vesk.h"

namespace vesk::api {

inline constexpr uint32_t kItemOk = VESK_STORAGE_ITEM_OK;
inline constexpr uint32_t kItemInvalid = VESK_STORAGE_ITEM_INVALID;
inline constexpr uint32_t kItemMissing = VESK_STORAGE_ITEM_MISSING;
inline constexpr uint32_t kItemFailed = VESK_STORAGE_ITEM_FAILED;
inline constexpr uint32_t kItemSlowDown = VESK_STORAGE_ITEM_SLOW_DOWN;

inline constexpr std::string_view kUnknownHandleText = "storage handle is unknown or has been closed";

// Looks the handle of the call up. Found: the call is counted in flight on it until the caller has
// seen the final result, and the command log's start lines are written. Not found: none.
std::shared_ptr<InFlightCall> begin_handle_call(OperationCall& call, uint64_t handle_id);

// The final result of a call whose handle is not open: code 1 with the unknown-handle text.
CallOutcome unknown_handle_outcome();

// Code 1 with "invalid arguments: " and `reason`.
CallOutcome invalid_arguments_outcome(std::string reason);

// A call refused before any item runs: the reason, and the fixed position its error records.
struct CallRefusal {
  std::string reason;
  error_set::SourcePosition position;
};
CallOutcome invalid_arguments_outcome(CallRefusal refusal);

struct StorageCallMode {
  bool local_only = false;
  bool remote_only = false;
};

// The call's mode from its `offline`, `local` and `remote` switches and the handle's bound ones, or
// the text of why they contradict each other.
std::expected<StorageCallMode, std::string> resolve_call_mode(const StorageHandle& handle,
                                                              const VeskCommonArgs& common);

// One call's cache of the remote session of the partition last asked for.
// The call's identifier and connection setting, as the handle's sessions and connections take them.
HandleCallIds handle_call_ids(const OperationCall& call);

class PartitionSessionCache {
 public:
  PartitionSessionCache(const StorageHandle& handle, HandleCallIds call) : handle_(handle), call_(std::move(call)) {}

  // None when not wanted or when the handle has no remote; consecutive requests for one partition
  // share one session source.
  storage::RemoteSource session_for(const VeskId& partition, bool wanted);

 private:
  const StorageHandle& handle_;
  HandleCallIds call_;
  std::optional<base::Id16> partition_;
  storage::RemoteSource session_;
};

// Item statuses of failed steps. Local store errors (and the content store's, which have the same
// kinds where they matter): not found 2, slow down 4, oversized 1, else 3.
uint32_t status_of(const storage::StoreError& error);
uint32_t status_of(const storage::TracedStorageError& error);
// A transport error taken directly: not found and no remote 2, slow down 4, oversized 1, else 3.
uint32_t status_of(const error_set::Traced<storage::TransportError>& error);
// A transport error seen through the content store: not found and no remote 2, slow down 4, else 3.
uint32_t status_through_storage(const error_set::Traced<storage::TransportError>& error);

// The statuses of the item tasks in the order they finished; a task that failed or was cancelled
// counts as 3.
asio::awaitable<std::vector<uint32_t>> join_item_tasks(base::JoinSet<uint32_t>& tasks);

// Success when no status is non-zero; otherwise "{failed}/{total} {operation} items failed", as
// invalid arguments (code 1) when an item is invalid, else as an internal failure (code -1).
CallOutcome summarize_item_codes(const std::vector<uint32_t>& statuses, uint64_t total, std::string_view operation);


bool is_zero(const VeskId& id);
bool is_zero(const VeskAddress& address);

}  // namespace vesk::api
