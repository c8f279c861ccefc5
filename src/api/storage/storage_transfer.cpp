// The content calls of a storage handle that look content up or move it between the local store,
// the remote and partitions: get metadata, upload, copy and obliterate.
#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "api/storage/item_call.h"
#include "api/storage/storage_bodies.h"
#include "base/log/log.h"
#include "storage/concurrency/permits.h"
#include "storage/read/read_fragment_healing.h"
#include "storage/write/store_fragment.h"

namespace vesk::api {
namespace {

using error_set::ErrorKind;

constexpr std::string_view kCopyLogTarget = "vesk::storage::copy";

// --- get metadata ---

uint32_t send_metadata(const VeskStorageGetMetadataItem& item, const storage::Fragment& header, uint32_t status) {
  VeskStorageGetMetadataEventData data{};
  data.id = item.id;
  if (status == kItemOk) {
    data.address = item.address;
    data.flags = header.flags;
    data.size_payload = header.size_payload;
    data.size_content = header.size_content;
  }
  data.code = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_GET_METADATA, data);
  return status;
}

// The item and session are taken by value because this runs as a spawned task, beyond the loop
// iteration that started it. A session that cannot start and a request that fails are both turned
// into a status the same way, so each path sends exactly one event.
asio::awaitable<uint32_t> remote_metadata_item(VeskStorageGetMetadataItem item, storage::RemoteSource session) {
  auto started = co_await session->get_or_populate_session();
  if (!started) co_return send_metadata(item, {}, status_through_storage(started.error()));
  auto asking = started->client->get_metadata(started->session_id, partition_of(item.partition),
                                              address_of(item.address));
  auto header = co_await std::move(asking);
  if (!header) co_return send_metadata(item, {}, status_through_storage(header.error()));
  co_return send_metadata(item, *header, kItemOk);
}

// The local answer of one item: its status, or none when the remote is to be asked.
asio::awaitable<std::optional<uint32_t>> local_metadata_item(const VeskStorageGetMetadataItem& item,
                                                             storage::ImmutableStore& store) {
  if (is_zero(item.partition)) co_return send_metadata(item, {}, kItemInvalid);
  // A zero address is answered without a query: success, with flags and both sizes 0.
  if (is_zero(item.address.address)) co_return send_metadata(item, {}, kItemOk);
  auto querying = store.query(partition_of(item.partition), address_of(item.address), storage::QueryMatch::MatchFull);
  auto answer = co_await std::move(querying);
  // Only a full match settles the item here. A query that succeeds with a weaker match passes this
  // test and the next one and ends at the empty result, so the remote is asked.
  if (answer && answer->match == storage::QueryMatch::MatchFull) co_return send_metadata(item, answer->header, kItemOk);
  // Any local error other than a missing address is final for the item. Asking the remote after it
  // would hide a failing local store behind a good answer.
  if (!answer && answer.error().inner.kind() != ErrorKind::AddressNotFound) {
    co_return send_metadata(item, {}, status_of(answer.error()));
  }
  co_return std::nullopt;
}

// --- upload ---

uint32_t send_upload(const VeskStorageUploadItem& item, bool skipped, uint32_t status) {
  // `skipped` is reported independently of the status; upload_item sets it only together with
  // success, for items that needed no transfer.
  VeskStorageUploadResultEventData data{};
  data.id = item.id;
  if (status == kItemOk) data.address = item.address;
  data.skipped = skipped ? 1 : 0;
  data.status = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_UPLOAD, data);
  return status;
}

// Sends one locally stored fragment to the remote. Each exit goes through send_upload, so an item
// yields one event whichever step ends it, and the returned status is the one in that event.
asio::awaitable<uint32_t> upload_item(VeskStorageUploadItem item, StorageHandleRef handle,
                                      storage::RemoteSource session) {
  if (is_zero(item.partition)) co_return send_upload(item, false, kItemInvalid);
  if (is_zero(item.address.address)) co_return send_upload(item, true, kItemOk);
  const storage::PartitionId partition = partition_of(item.partition);
  const base::AddressWithId address = address_of(item.address);
  auto querying = handle->immutable_store->query(partition, address, storage::QueryMatch::MatchFull);
  auto answer = co_await std::move(querying);
  // A failed query and a match that is not full are both reported as missing; the kind of the
  // query error is not passed on.
  if (!answer || answer->match != storage::QueryMatch::MatchFull) co_return send_upload(item, false, kItemMissing);
  // This test must stay ahead of the payload test. An entry the remote holds but whose payload is
  // not local is a skipped success; in the other order it would be reported as missing.
  if ((answer->header.flags & storage::kEntryRemoteHeld) != 0) co_return send_upload(item, true, kItemOk);
  if ((answer->header.flags & storage::kEntryPayloadLocal) == 0) co_return send_upload(item, false, kItemMissing);
  // The fragment as it is stored, so that the remote receives exactly that.
  storage::StoreOptions local_only;
  // The payload has to come from this machine, so the read may not fall back to the remote that
  // the upload is meant to fill.
  local_only.use_remote = false;
  local_only.decompress = false;
  auto reading = storage::read_fragment_healing(local_only, handle->immutable_store, partition, address, nullptr);
  auto fragment = co_await std::move(reading);
  if (!fragment) co_return send_upload(item, false, status_of(fragment.error()));
  // The permit is sized by the payload just read and moves into the store request together with
  // it, so it stays held while the fragment is being written.
  auto permit = co_await storage::acquire_memory_permit(fragment->header.size_payload);
  // Only the payload is moved out of the fragment, so its header can still be copied here. The
  // session goes in too, which lets the writer reach the remote.
  storage::FragmentToStore to_store{handle->immutable_store, std::move(fragment->payload), partition, address,
                                    fragment->header, std::move(permit), std::move(session), nullptr, false};
  auto storing = storage::store_fragment(std::move(to_store));
  auto stored = co_await std::move(storing);
  if (!stored) co_return send_upload(item, false, status_of(stored.error()));
  // The writer keeps a fragment the remote refused locally and succeeds; for an upload that is a failure.
  if (!stored->header.has(storage::FRAGMENT_FLAG_REMOTE)) co_return send_upload(item, false, kItemFailed);
  co_return send_upload(item, false, kItemOk);
}

// --- copy ---

uint32_t send_copy(const VeskStorageCopyItem& item, uint32_t status) {
  // The partitions and the target context are echoed whatever the status, so a failed copy can
  // still be identified; the source address is filled only on success.
  VeskStorageCopyEventData data{};
  data.id = item.id;
  data.source_partition = item.source_partition;
  data.target_partition = item.target_partition;
  if (status == kItemOk) data.source_address = item.source_address;
  data.target_context = item.target_context;
  data.code = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_COPY, data);
  return status;
}

// Refuses zero partitions and a copy onto itself. From partition A with context 1, a copy to A
// with context 1 is invalid, while A with context 2 or B with context 1 is allowed, since one of
// the two comparisons then differs.
bool invalid_copy(const VeskStorageCopyItem& item) {
  if (is_zero(item.source_partition) || is_zero(item.target_partition)) return true;
  return std::memcmp(&item.source_partition, &item.target_partition, sizeof(VeskId)) == 0 &&
         std::memcmp(&item.target_context, &item.source_address.id, sizeof(VeskId)) == 0;
}

// The item and handle are references, so the caller must await the copy while both are alive.
// `remote_held` is false for a purely local copy and true once the remote has the copy as well.
asio::awaitable<storage::StoreResult<void>> copy_locally(const VeskStorageCopyItem& item, StorageHandle& handle,
                                                         bool remote_held) {
  auto copying = handle.immutable_store->copy(partition_of(item.source_partition), address_of(item.source_address),
                                              partition_of(item.target_partition), id16_of(item.target_context),
                                              remote_held);
  co_return co_await std::move(copying);
}

// Reads the source fragment from the local store and puts it to the remote under the target context.
asio::awaitable<uint32_t> upload_copy_by_value(const VeskStorageCopyItem& item, StorageHandle& handle,
                                               storage::RemoteSessionSource& session) {
  storage::StoreOptions local_only;
  local_only.use_remote = false;
  local_only.decompress = false;
  auto reading = storage::read_fragment_healing(local_only, handle.immutable_store,
                                                partition_of(item.source_partition), address_of(item.source_address),
                                                nullptr);
  auto fragment = co_await std::move(reading);
  if (!fragment) co_return status_of(fragment.error());
  // Only the context part of the address changes; the content part stays that of the source. The
  // target partition is not named in the put, because storage_copy obtained the session for that
  // partition.
  base::AddressWithId target = address_of(item.source_address);
  target.id = id16_of(item.target_context);
  auto putting = storage::session_put(session, target, fragment->header, std::move(fragment->payload));
  auto put = co_await std::move(putting);
  // The status is returned without an event; copy_item sends the single event for the item.
  co_return put ? kItemOk : status_of(put.error());
}

// Without a session the local store does the copy and its result is the item's. With one, the
// remote is asked first, its refusal may be answered by uploading the content, and the local store
// is updated last, so it is never marked as remote-held for a copy the remote lacks.
asio::awaitable<uint32_t> copy_item(VeskStorageCopyItem item, StorageHandleRef handle, storage::RemoteSource session,
                                    StorageCallMode mode, std::shared_ptr<std::atomic<uint64_t>> benign_failures) {
  if (invalid_copy(item)) co_return send_copy(item, kItemInvalid);
  if (!session) {
    auto copying = copy_locally(item, *handle, false);
    auto copied = co_await std::move(copying);
    co_return send_copy(item, copied ? kItemOk : status_of(copied.error()));
  }
  auto started = co_await session->get_or_populate_session();
  // A session that did not start and a copy request that failed are gathered in one result, so
  // both follow the same rules below. A start refused as not authorized therefore also leads to
  // the upload by value.
  storage::TransportResult<void> requested;
  if (started) {
    auto asking = started->client->copy(started->session_id, partition_of(item.source_partition),
                                        address_of(item.source_address), id16_of(item.target_context));
    requested = co_await std::move(asking);
  } else {
    requested = std::unexpected(std::move(started.error()));
  }
  if (!requested) {
    const ErrorKind kind = requested.error().inner.kind();
    // Not authorized and not found mean the remote would not copy from the source itself, but the
    // content may be in the local store and can be sent. Other errors, such as a transport
    // failure, end the item at once.
    if (kind != ErrorKind::NotAuthorized && kind != ErrorKind::NotFound) {
      co_return send_copy(item, status_of(requested.error()));
    }
    // The upload by value reads the local store, which a remote-only call must not use. Either
    // refusal is then reported as missing.
    if (mode.remote_only) co_return send_copy(item, kItemMissing);
    auto uploading = upload_copy_by_value(item, *handle, *session);
    const uint32_t uploaded = co_await std::move(uploading);
    if (uploaded != kItemOk) co_return send_copy(item, uploaded);
  }
  if (!mode.remote_only) {
    // The remote holds the copy; the local mirror is a courtesy whose failure is only counted.
    auto mirroring = copy_locally(item, *handle, true);
    auto mirrored = co_await std::move(mirroring);
    if (!mirrored) benign_failures->fetch_add(1);
  }
  co_return send_copy(item, kItemOk);
}

// The distinct source partitions of the items that copy across partitions.
std::vector<base::Id16> copy_source_partitions(std::span<const VeskStorageCopyItem> items) {
  std::vector<base::Id16> partitions;
  for (const VeskStorageCopyItem& item : items) {
    const base::Id16 partition = id16_of(item.source_partition);
    // Copies within one partition need no second session, and zero partitions are refused later by
    // invalid_copy. Items A to B, A to C and B to B give the list with just A.
    if (is_zero(item.source_partition) || partition == id16_of(item.target_partition)) continue;
    if (std::find(partitions.begin(), partitions.end(), partition) == partitions.end()) partitions.push_back(partition);
  }
  return partitions;
}

// Each source partition gets its connection and storage session, one after another, before any
// copy runs, so that the server knows the call's session on the partition a copy reads from. The
// sessions are kept until the items have ended; failures are dropped, and the items concerned then
// fail or succeed in their own requests.
asio::awaitable<std::shared_ptr<const void>> prepare_source_partitions(std::vector<base::Id16> partitions,
                                                                      StorageHandleRef handle, HandleCallIds call) {
  // Returned as a pointer to const void, so the holder can keep the sessions alive but not use
  // them. The shared pointer still destroys the vector properly when the last reference goes.
  auto sessions = std::make_shared<std::vector<storage::StorageSession>>();
  // With an empty list the remote is never touched, which storage_copy relies on for handles that
  // have none.
  for (const base::Id16& partition : partitions) {
    auto starting = start_handle_session(handle->remote, partition, call);
    auto started = co_await std::move(starting);
    if (started) sessions->push_back(std::move(*started));
  }
  co_return sessions;
}

// --- obliterate ---

// The outcome of one side of an obliterate item: a status 1 to 4, or one of these two.
constexpr uint32_t kSideDone = 5;
constexpr uint32_t kSideSkipped = 6;

// An address that is not there counts as done, so repeating an obliterate succeeds. The arguments
// are taken by value because this runs as a task of its own.
asio::awaitable<uint32_t> obliterate_locally(StorageHandleRef handle, storage::PartitionId partition,
                                             base::AddressWithId address) {
  auto removing = handle->immutable_store->obliterate(partition, address, std::make_shared<storage::ObliterateCounts>());
  auto removed = co_await std::move(removing);
  if (removed || removed.error().inner.kind() == ErrorKind::AddressNotFound) co_return kSideDone;
  co_return status_of(removed.error());
}

uint32_t remote_side_status(const error_set::Traced<storage::TransportError>& error) {
  return status_through_storage(error);
}

// Goes from connection to admin client to request, and the connection stays in this frame until
// the request has ended. The connections come from the remote's separate obliterate set.
asio::awaitable<uint32_t> obliterate_remotely(StorageHandleRef handle, base::Id16 partition,
                                              base::AddressWithId address, uint32_t connection_setting) {
  auto connecting =
      handle_connection(*handle->remote, handle->remote->obliterate_connections, partition, connection_setting);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return remote_side_status(connection.error());
  auto asking = (*connection)->admin_client();
  auto admin = co_await std::move(asking);
  if (!admin) co_return remote_side_status(admin.error());
  auto removing = (*admin)->obliterate(address);
  auto removed = co_await std::move(removing);
  if (removed) co_return kSideDone;
  const ErrorKind kind = removed.error().inner.kind();
  // Nothing to remove is as good as removed, matching the local side.
  if (kind == ErrorKind::NotFound || kind == ErrorKind::NoRemote) co_return kSideDone;
  // A request to slow down keeps its own status so the caller can tell it from a real failure; the
  // remaining errors of the request become a plain failure.
  co_return kind == ErrorKind::SlowDown ? kItemSlowDown : kItemFailed;
}

// Works on the local store and the remote independently: a failure on one side does not stop the
// other, and the event reports both sides next to the combined status.
asio::awaitable<uint32_t> obliterate_item(VeskStorageObliterateItem item, StorageHandleRef handle,
                                          StorageCallMode mode, uint32_t connection_setting) {
  VeskStorageObliterateResultEventData data{};
  data.id = item.id;
  if (is_zero(item.partition)) {
    data.remote_skipped = 1;
    data.status = static_cast<int32_t>(kItemInvalid);
    send_record_event(VESK_EVENT_STORAGE_OBLITERATE, data);
    co_return kItemInvalid;
  }
  const base::AddressWithId address = address_of(item.address);
  // Spawned instead of awaited, so that the local removal can proceed while the remote one is
  // waited for below.
  std::optional<base::JoinHandle<uint32_t>> local_side;
  if (!mode.remote_only) local_side = base::spawn(obliterate_locally(handle, partition_of(item.partition), address));
  uint32_t remote = kSideSkipped;
  if (!mode.local_only && handle->remote) {
    auto removing = obliterate_remotely(handle, id16_of(item.partition), address, connection_setting);
    remote = co_await std::move(removing);
  }
  uint32_t local = kSideSkipped;
  if (local_side) {
    // The task is joined even when the remote side failed, so the event is sent after both sides
    // have ended. A task that did not deliver a status counts as failed.
    auto joined = co_await local_side->join();
    local = joined ? *joined : kItemFailed;
  }
  // Values below kSideDone are failures, and a local failure takes precedence. Local 2 with remote
  // 3 gives 2; local 5 with remote 3 gives 3; local 5 with remote 6 is a success, since a skipped
  // side is no failure.
  const uint32_t status = local < kSideDone ? local : (remote < kSideDone ? remote : kItemOk);
  if (status == kItemOk) data.address = item.address;
  // These flags are filled on failure too: with local 5 and remote 3 the caller sees the local
  // side done, no address, and status 3.
  data.local_done = local == kSideDone;
  data.remote_done = remote == kSideDone;
  data.local_skipped = local == kSideSkipped;
  data.remote_skipped = remote == kSideSkipped;
  data.status = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_OBLITERATE, data);
  co_return status;
}

}  // namespace

// Local answers are given one after another in the loop, while items that need the remote become
// tasks that run together. The registration is kept in this frame until the call returns.
asio::awaitable<CallOutcome> storage_get_metadata(OperationCall& call, const VeskStorageGetMetadataArgs& args) {
  auto registration = begin_handle_call(call, args.handle.handle_id);
  if (!registration) co_return unknown_handle_outcome();
  const StorageHandleRef& handle = registration->handle();
  const auto items = items_of(args.items);
  // An empty list succeeds before the mode is resolved, so conflicting flags are not reported for
  // it. An unknown handle still is.
  if (items.empty()) co_return CallOutcome::success();
  auto mode = resolve_call_mode(*handle, call.context.args().record());
  if (!mode) co_return invalid_arguments_outcome(std::move(mode.error()));
  PartitionSessionCache sessions(*handle, handle_call_ids(call));
  base::JoinSet<uint32_t> remote_tasks;
  std::vector<uint32_t> statuses;
  statuses.reserve(items.size());
  for (const VeskStorageGetMetadataItem& item : items) {
    if (!mode->remote_only) {
      auto answering = local_metadata_item(item, *handle->immutable_store);
      const std::optional<uint32_t> local = co_await std::move(answering);
      if (local) {
        statuses.push_back(*local);
        continue;
      }
    }
    // The second argument forbids a session in a local-only call. No session means there is nobody
    // left to ask, so the item is missing.
    storage::RemoteSource session = sessions.session_for(item.partition, !mode->local_only);
    if (!session) {
      statuses.push_back(send_metadata(item, {}, kItemMissing));
      continue;
    }
    remote_tasks.spawn(remote_metadata_item(item, std::move(session)));
  }
  auto joining = join_item_tasks(remote_tasks);
  // The tasks must be joined before the summary, because their statuses count towards it.
  const std::vector<uint32_t> remote_statuses = co_await std::move(joining);
  // The statuses are not in item order: if only the second of three items asks the remote, the
  // list holds the first, the third, then the second. Events carry the item id for matching.
  statuses.insert(statuses.end(), remote_statuses.begin(), remote_statuses.end());
  co_return summarize_item_codes(statuses, items.size(), "get_metadata");
}

// Where the refusal of an upload in a local call starts its trace.
constexpr error_set::SourcePosition kUploadRefusalPosition{"vesk/src/storage/upload", 120, 28};

asio::awaitable<CallOutcome> storage_upload(OperationCall& call, const VeskStorageUploadArgs& args) {
  // An upload needs a remote, and two checks express that: one refuses a local-only mode, the
  // other a handle opened without a remote configuration.
  ItemCallShape shape{"upload",
                      [](const StorageHandle&, StorageCallMode mode) -> std::optional<CallRefusal> {
                        if (!mode.local_only) return std::nullopt;
                        return CallRefusal{"upload incompatible with `offline`/`local` flag set on handle or call",
                                           kUploadRefusalPosition};
                      },
                      true,
                      [](const StorageHandle& handle) -> std::optional<std::string> {
                        if (!handle.remote) return std::string("upload requires a handle opened with `remote_config`");
                        return std::nullopt;
                      },
                      nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStorageUploadItem& item, ItemCallState& state) {
                                 // The session is requested unconditionally, as the shape above
                                 // has already ruled out local-only calls.
                                 return upload_item(item, state.handle, state.sessions.session_for(item.partition, true));
                               });
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_copy(OperationCall& call, const VeskStorageCopyArgs& args) {
  // Shared by the item coroutines, which add to it, and the closing hook, which reads it. It is
  // atomic so that items can count without a lock, and shared ownership keeps it alive for
  // whichever finishes last.
  auto benign_failures = std::make_shared<std::atomic<uint64_t>>(0);
  const auto items = items_of(args.items);
  const size_t total = items.size();
  ItemCallShape shape{"copy", nullptr, false, nullptr, [benign_failures, total] {
                        // The count is only logged; failed mirrors change neither the item
                        // statuses nor the call's outcome.
                        if (const uint64_t benign = benign_failures->load(); benign != 0) {
                          VESK_LOG_DEBUG(kCopyLogTarget,
                                         "copy: {}/{} items had benign local-mirror failures (remote was authoritative)",
                                         benign, total);
                        }
                      }};
  shape.before_items = [items](const ItemCallState& state) {
    // The list stays empty when the handle has no remote or the call is local-only, so nothing is
    // prepared. The coroutine receives its own copies, so it does not depend on the lambda or on
    // `state` once started.
    std::vector<base::Id16> partitions;
    if (state.handle->remote && !state.mode.local_only) partitions = copy_source_partitions(items);
    return prepare_source_partitions(std::move(partitions), state.handle, state.call);
  };
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [benign_failures](const VeskStorageCopyItem& item, ItemCallState& state) {
                                 // The session belongs to the target partition, where the copy is
                                 // written; the source partition is named in the request itself. A
                                 // local-only call gets no session, which sends copy_item down its
                                 // local path.
                                 auto session = state.sessions.session_for(item.target_partition, !state.mode.local_only);
                                 return copy_item(item, state.handle, std::move(session), state.mode, benign_failures);
                               });
  co_return co_await std::move(running);
}

// The mode needs no check up front, because obliterate_item skips the side that the mode excludes.
// No partition session is requested either: the remote side opens its own connection with the
// call's connection setting.
asio::awaitable<CallOutcome> storage_obliterate(OperationCall& call, const VeskStorageObliterateArgs& args) {
  const ItemCallShape shape{"obliterate", nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStorageObliterateItem& item, ItemCallState& state) {
                                 return obliterate_item(item, state.handle, state.mode, state.call.connection_setting);
                               });
  co_return co_await std::move(running);
}

}  // namespace vesk::api
