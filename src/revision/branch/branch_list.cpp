/*
 * Lists branches from the local store or the server, reports the server's list as events, and
 * gathers what is known about one branch. `collect_remote_branch_list` fetches the whole list
 * before it sends a begin event, the entries through `send_branch_list_entry`, and an end event.
 * `branch_info` resolves its argument, may ask the server about a branch found locally, and picks
 * one of the decoded metadata blobs. For such a branch a failed connection or fetch just leaves
 * out the server side, while metadata that does not decode fails the call.
 */
#include "revision/branch/branch_list.h"

#include <cstring>
#include <memory>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_stack_records.h"
#include "revision/content/storage_bridge.h"
#include "revision/repository/remote_connect.h"
#include "vesk/events.h"
#include "storage/mutable_listing.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;
using error_set::BranchInfoError;

constexpr std::string_view kInfoTarget = "vesk_revision::branch::info";

// Borrows the characters: `text` must outlive the result and be neither changed nor moved.
VeskCString c_string_of(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

error_set::Traced<BranchInfoError> info_failure(error_set::Traced<BranchError> error) {
  return error_set::add_context(error_set::convert_into<BranchInfoError>(std::move(error)), "resolving branch info");
}

}  // namespace

asio::awaitable<BranchResult<std::vector<storage::MutableListItem>>> list_local_branches(RepositoryRef repository) {
  auto listed = co_await storage::list_mutable_entries(*repository->mutable_store(),
                                                      to_partition(repository->repository_id()),
                                                      static_cast<uint32_t>(storage::StorePartition::BranchId));
  co_return forward<BranchError>(std::move(listed), "Failed to list branches from store");
}

asio::awaitable<BranchResult<std::vector<BranchSummary>>> list_remote_branches(RemoteConnectionRef connection,
                                                                               base::Id16 repository_id) {
  auto client = co_await connection->revision_client(repository_id);
  VESK_CO_TRY(service,
              forward<BranchError>(std::move(client), error_set::msg::branch::kFailedToConnectToRemoteRevisionService));
  auto listed = co_await service->branch_list();
  co_return forward<BranchError>(std::move(listed), "Failed to list branches on remote");
}

void send_branch_list_entry(uint32_t source, const BranchSummary& branch, bool current, bool archived) {
  struct Held {
    std::string name, category, creator;
    std::vector<VeskBranchStackEntry> stack;
  };
  // The strings are placed in the heap object before their pointers are taken. A short string may
  // keep its characters inside itself, so moving the struct later would leave `data` pointing at
  // the old place.
  auto held = std::make_shared<Held>(
      Held{branch.name, branch.category, branch.creator, branch_stack_records(branch.stack)});
  VeskBranchListEntryEventData data{};
  data.source = source;
  std::memcpy(data.id, branch.id.bytes.data(), sizeof data.id);
  data.name = c_string_of(held->name);
  data.category = c_string_of(held->category);
  // An archived branch keeps the zeros that `data` was initialised with.
  if (!archived) std::memcpy(data.latest, branch.latest.bytes.data(), sizeof data.latest);
  data.stack = VeskArray{held->stack.empty() ? nullptr : held->stack.data(), held->stack.size()};
  data.creator = c_string_of(held->creator);
  data.created = branch.created;
  data.current = current ? 1 : 0;
  data.archived = archived ? 1 : 0;
  // `data` points into `held`, so ownership goes along with the event; moving the `shared_ptr`
  // leaves the strings where they are.
  base::send_call_event_data(VESK_EVENT_BRANCH_LIST_ENTRY, data, std::move(held));
}

asio::awaitable<BranchResult<void>> collect_remote_branch_list(RepositoryRef repository, bool strict) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) {
    // Without `strict`, a failed connection or listing counts as success and sends no event, not
    // even the begin event.
    if (!strict) co_return BranchResult<void>{};
    co_return std::unexpected(
        error_set::forward_failure<BranchError>(std::move(connection.error()), "Failed to connect to remote",
                                                std::source_location::current()));
  }
  auto listed = co_await list_remote_branches(std::move(*connection), repository->repository_id());
  if (!listed) {
    if (!strict) co_return BranchResult<void>{};
    co_return std::unexpected(std::move(listed.error()));
  }
  // The list is complete by now, so no fetch can fail between begin and end; an empty list gives
  // both events with a count of 0.
  base::send_call_event_data(VESK_EVENT_BRANCH_LIST_BEGIN, VeskBranchListBeginEventData{VESK_BRANCH_LIST_REMOTE});
  for (const BranchSummary& branch : *listed) send_branch_list_entry(VESK_BRANCH_LIST_REMOTE, branch, false, false);
  VeskBranchListEndEventData end{};
  end.source = VESK_BRANCH_LIST_REMOTE;
  end.count = listed->size();
  base::send_call_event_data(VESK_EVENT_BRANCH_LIST_END, end);
  co_return BranchResult<void>{};
}

asio::awaitable<BranchInfoResult<BranchInfo>> branch_info(RepositoryRef repository, std::string argument,
                                                          BranchLookupLocation location) {
  auto resolved = co_await resolve_branch(repository, std::move(argument), location);
  if (!resolved) {
    // An unknown branch becomes a bare `NotFound`, without the context added to the other failures
    // below.
    if (resolved.error().inner.is<error_set::BranchNotFound>()) {
      co_return std::unexpected(error_set::new_traced<BranchInfoError>(error_set::NotFound{}));
    }
    auto known = error_set::add_context(std::move(resolved.error()), "Nothing known about branch");
    co_return std::unexpected(info_failure(std::move(known)));
  }
  BranchInfo info{*resolved, std::nullopt, {}, false};
  // A branch that is not local serves as the server's record itself further down, so it needs no
  // second lookup.
  if (resolved->local && !location.local_only) {
    auto connection = co_await get_remote_connection(*repository);
    if (connection) {
      auto fetched = co_await fetch_remote_branch(std::move(*connection), repository->repository_id(), resolved->id);
      if (fetched) info.server = *fetched;
    }
  }

  const bool has_local = resolved->local;
  const ResolvedBranch& server = info.server ? *info.server : *resolved;
  // For a local branch without a server record, `server` refers to the local one; this flag is
  // then false and keeps it from being decoded twice.
  const bool has_server = info.server.has_value() || !resolved->local;
  std::optional<MetadataBlob> local_blob;
  if (has_local) {
    auto decoded = co_await decode_branch_metadata(repository, resolved->metadata);
    if (!decoded) co_return std::unexpected(info_failure(std::move(decoded.error())));
    local_blob = std::move(*decoded);
  }
  std::optional<MetadataBlob> server_blob;
  if (has_server) {
    auto decoded = co_await decode_branch_metadata(repository, server.metadata);
    if (!decoded) co_return std::unexpected(info_failure(std::move(decoded.error())));
    server_blob = std::move(*decoded);
  }
  // The later creation time wins and a tie goes to the local copy: local 100 against server 100
  // uses local, against server 200 the server's. Without a server blob the times are not compared.
  const bool use_local = local_blob && (!server_blob || read_branch_created(*local_blob) >= read_branch_created(*server_blob));
  if (use_local) {
    VESK_LOG_DEBUG(kInfoTarget, "Using local branch metadata for info");
    info.metadata = std::move(*local_blob);
  } else {
    VESK_LOG_DEBUG(kInfoTarget, "Using remote branch metadata for info");
    // Holds a value here: a branch that is not local has `has_server` true, and a local one
    // without a server blob took the path above.
    info.metadata = std::move(*server_blob);
    info.from_server = true;
  }
  co_return info;
}

}  // namespace vesk::revision
