// The key-value calls of a storage handle (list, load, store, compare-and-swap) and its flush.
#include <cstring>

#include <fmt/core.h>

#include "api/storage/item_call.h"
#include "api/storage/storage_bodies.h"
#include "error_set/sets.h"

namespace vesk::api {
namespace {

// Where the refusals of the key-value calls start their trace, whatever refused them.
constexpr error_set::SourcePosition kMutableLoadRefusalPosition{"vesk/src/storage/mutable_load", 110, 28};
constexpr error_set::SourcePosition kMutableStoreRefusalPosition{"vesk/src/storage/mutable_store", 111, 28};
constexpr error_set::SourcePosition kMutableListRefusalPosition{"vesk/src/storage/mutable_list", 113, 28};
constexpr error_set::SourcePosition kMutableCasRefusalPosition{"vesk/src/storage/mutable_compare_and_swap", 117, 28};

// Also used for values and expected values, which have the same byte layout as keys here. The
// destination's size sets the number of bytes copied, so VeskAddress must hold at least that many.
storage::KeyHash key_of(const VeskAddress& key) {
  storage::KeyHash out;
  std::memcpy(out.data(), key.bytes, out.size());
  return out;
}

VeskAddress c_value_of(const storage::MutableValue& value) {
  VeskAddress out;
  // Nothing else fills `out`, so the value has to be exactly as long as the byte array: a shorter
  // one would leave bytes unset, a longer one would write past the end.
  std::memcpy(out.bytes, value.data(), value.size());
  return out;
}

void send_value_event(uint32_t type, uint64_t id, const VeskAddress& value, uint32_t status) {
  VeskStorageMutableValueEventData data{};
  data.id = id;
  // On any other status the event keeps its zeroed value, so the host must read the code before it
  // uses the value.
  if (status == kItemOk) data.value = value;
  data.code = static_cast<int32_t>(status);
  send_record_event(type, data);
}

void send_code_event(uint32_t type, uint64_t id, uint32_t status) {
  VeskStorageMutableCodeEventData data{};
  data.id = id;
  data.code = static_cast<int32_t>(status);
  send_record_event(type, data);
}

// The remote path of one key-value item: the session, then `request(session)`. Without a session
// the item fails with 3 and nothing is asked.
template <class Request>
asio::awaitable<std::pair<uint32_t, VeskAddress>> ask_remote(storage::RemoteSource session, Request request) {
  if (!session) co_return std::pair{kItemFailed, VeskAddress{}};
  // The session comes first because the request needs its client and its id. If it cannot be had,
  // its error sets the item's status and no request is sent.
  auto started = co_await session->get_or_populate_session();
  if (!started) co_return std::pair{status_of(started.error()), VeskAddress{}};
  // The request gets a reference to the session, which stays in this frame until the answer has
  // arrived.
  auto requesting = request(*started);
  auto answered = co_await std::move(requesting);
  if (!answered) co_return std::pair{status_of(answered.error()), VeskAddress{}};
  // A store answers without a value, a load or compare-and-swap with one. The choice must be made
  // at compile time, because dereferencing a void result gives nothing that c_value_of could take.
  // The void case returns a zeroed value, which mutable_store_item never sends.
  if constexpr (std::is_void_v<typename decltype(answered)::value_type>) {
    co_return std::pair{kItemOk, VeskAddress{}};
  } else {
    co_return std::pair{kItemOk, c_value_of(*answered)};
  }
}

// The local counterpart of ask_remote, giving the same status and value pair so that the item
// coroutines can finish both paths alike. The callable may capture by reference only because its
// caller awaits the result before leaving its own scope.
template <class Local>
asio::awaitable<std::pair<uint32_t, VeskAddress>> ask_local(Local local) {
  auto asking = local();
  auto answered = co_await std::move(asking);
  if (!answered) co_return std::pair{status_of(answered.error()), VeskAddress{}};
  if constexpr (std::is_void_v<typename decltype(answered)::value_type>) {
    co_return std::pair{kItemOk, VeskAddress{}};
  } else {
    co_return std::pair{kItemOk, c_value_of(*answered)};
  }
}

asio::awaitable<uint32_t> mutable_load_item(VeskStorageMutableLoadItem item, StorageHandleRef handle, bool remote,
                                            storage::RemoteSource session) {
  // Refused before either store is asked, and still reported with an event, so the host gets an
  // answer for the item.
  if (is_zero(item.partition)) {
    send_value_event(VESK_EVENT_STORAGE_MUTABLE_LOAD, item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  const storage::PartitionId partition = partition_of(item.partition);
  const storage::KeyHash key = key_of(item.key);
  std::pair<uint32_t, VeskAddress> outcome;
  // Exactly one side is asked. A key missing on that side is reported as missing, with no second
  // try on the other.
  if (remote) {
    // The lambda borrows `partition`, `key` and `item` from this frame, so the request has to be
    // awaited here and must not be handed to another task.
    auto asking = ask_remote(std::move(session), [&](const storage::StorageSession& started) {
      return started.client->mutable_load(started.session_id, partition, key, item.key_type);
    });
    outcome = co_await std::move(asking);
  } else {
    auto asking = ask_local([&] { return handle->mutable_store->get(partition, key, item.key_type); });
    outcome = co_await std::move(asking);
  }
  send_value_event(VESK_EVENT_STORAGE_MUTABLE_LOAD, item.id, outcome.second, outcome.first);
  co_return outcome.first;
}

// Follows the same path as the load, but reports through a code event, since a store has no value
// to return.
asio::awaitable<uint32_t> mutable_store_item(VeskStorageMutableStoreItem item, StorageHandleRef handle, bool remote,
                                             storage::RemoteSource session) {
  if (is_zero(item.partition)) {
    send_code_event(VESK_EVENT_STORAGE_MUTABLE_STORE, item.id, kItemInvalid);
    co_return kItemInvalid;
  }
  const storage::PartitionId partition = partition_of(item.partition);
  const storage::KeyHash key = key_of(item.key);
  const storage::MutableValue value = key_of(item.value);
  std::pair<uint32_t, VeskAddress> outcome;
  if (remote) {
    auto asking = ask_remote(std::move(session), [&](const storage::StorageSession& started) {
      return started.client->mutable_store(started.session_id, partition, key, value, item.key_type);
    });
    outcome = co_await std::move(asking);
  } else {
    // The local store takes the key type before the value, while the remote client takes it last.
    // Keep the two orders apart when changing either call.
    auto asking = ask_local([&] { return handle->mutable_store->store(partition, key, item.key_type, value); });
    outcome = co_await std::move(asking);
  }
  send_code_event(VESK_EVENT_STORAGE_MUTABLE_STORE, item.id, outcome.first);
  co_return outcome.first;
}

// The value the store answers with goes to the host whenever the status is ok. This code does not
// compare it with `expected`, so an ok status alone does not say here whether the swap took place.
asio::awaitable<uint32_t> mutable_cas_item(VeskStorageMutableCompareAndSwapItem item, StorageHandleRef handle,
                                           bool remote, storage::RemoteSource session) {
  if (is_zero(item.partition)) {
    send_value_event(VESK_EVENT_STORAGE_MUTABLE_COMPARE_AND_SWAP, item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  const storage::PartitionId partition = partition_of(item.partition);
  const storage::KeyHash key = key_of(item.key);
  // Expected and new value are distinct arguments of the same shape, so swapping them would still
  // compile. Both the local and the remote call take the expected one first.
  const storage::MutableValue expected = key_of(item.expected);
  const storage::MutableValue value = key_of(item.value);
  std::pair<uint32_t, VeskAddress> outcome;
  if (remote) {
    auto asking = ask_remote(std::move(session), [&](const storage::StorageSession& started) {
      return started.client->mutable_cas(started.session_id, partition, key, expected, value, item.key_type);
    });
    outcome = co_await std::move(asking);
  } else {
    auto asking = ask_local(
        [&] { return handle->mutable_store->compare_and_swap(partition, key, expected, value, item.key_type); });
    outcome = co_await std::move(asking);
  }
  send_value_event(VESK_EVENT_STORAGE_MUTABLE_COMPARE_AND_SWAP, item.id, outcome.second, outcome.first);
  co_return outcome.first;
}

asio::awaitable<uint32_t> mutable_list_item(VeskStorageMutableListItem item, StorageHandleRef handle) {
  auto listed = co_await handle->mutable_store->list(partition_of(item.partition), item.key_type);
  // When the listing cannot start, the host gets the end event with the failure's status and no
  // entries before it.
  if (!listed) {
    const uint32_t status = status_of(listed.error());
    send_code_event(VESK_EVENT_STORAGE_MUTABLE_LIST_END, item.id, status);
    co_return status;
  }
  // Each entry goes to the host as it arrives; a group of the store that could not be read ends the
  // item with that failure's status.
  for (;;) {
    auto received = co_await listed->receive();
    // An empty receive means the listing has run out, which leads to the ok end event below. A
    // received error is a different case and is handled next.
    if (!received) break;
    if (!*received) {
      // Entries already sent are not taken back. After three entries and then a failure, the host
      // holds three entries and an end event with a non-zero code, so only that code tells a full
      // list from a partial one.
      const uint32_t status = status_of(received->error());
      send_code_event(VESK_EVENT_STORAGE_MUTABLE_LIST_END, item.id, status);
      co_return status;
    }
    VeskStorageMutableListEntryEventData data{};
    data.id = item.id;
    data.key = c_value_of((*received)->key);
    data.value = c_value_of((*received)->value);
    send_record_event(VESK_EVENT_STORAGE_MUTABLE_LIST_ENTRY, data);
  }
  send_code_event(VESK_EVENT_STORAGE_MUTABLE_LIST_END, item.id, kItemOk);
  co_return kItemOk;
}

// Load, store and compare-and-swap go to the remote only in a remote-only call, which needs a handle
// opened with a remote configuration.
AdmissionCheck remote_needs_config(std::string_view operation, error_set::SourcePosition position) {
  // The check keeps `operation` as a view, so its text must outlive the returned function. The
  // callers pass string literals, which do.
  return [operation, position](const StorageHandle& handle, StorageCallMode mode) -> std::optional<CallRefusal> {
    // A remote-only mode can come from the call or from the handle's bound switch, and both are
    // caught here. Refusing the whole call gives one clear reason; otherwise each item would fail
    // in ask_remote for want of a session.
    if (mode.remote_only && !handle.remote) {
      return CallRefusal{fmt::format("remote {} requires a handle opened with `remote_config`", operation), position};
    }
    return std::nullopt;
  };
}

// Adapts an item coroutine to the callback that run_item_call expects, so load, store and
// compare-and-swap share one rule for choosing their side. `Item` has to be named by the caller,
// since it cannot be deduced from the task.
template <class Item, class Task>
auto key_value_task(Task task) {
  return [task](const Item& item, ItemCallState& state) {
    // Only remote-only selects the remote. A call with neither mode set works on the local store,
    // even when the handle has a remote.
    const bool remote = state.mode.remote_only;
    // For a local item this returns null without disturbing the cache, and the item's local path
    // never looks at the session.
    storage::RemoteSource session = state.sessions.session_for(item.partition, remote);
    return task(item, state.handle, remote, std::move(session));
  };
}

}  // namespace

asio::awaitable<CallOutcome> storage_mutable_list(OperationCall& call, const VeskStorageMutableListArgs& args) {
  const ItemCallShape shape{"mutable_list",
                            [](const StorageHandle&, StorageCallMode mode) -> std::optional<CallRefusal> {
                              // The item coroutine reads the local store alone, so a remote-only
                              // call is refused as a whole, even on a handle that has a remote.
                              if (!mode.remote_only) return std::nullopt;
                              return CallRefusal{"mutable_list is only supported on the local store",
                                                 kMutableListRefusalPosition};
                            }};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                       [](const VeskStorageMutableListItem& item, ItemCallState& state) {
                         // No session is requested, because a listing has no remote path.
                         return mutable_list_item(item, state.handle);
                       });
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_mutable_load(OperationCall& call, const VeskStorageMutableLoadArgs& args) {
  const ItemCallShape shape{"mutable_load", remote_needs_config("mutable_load", kMutableLoadRefusalPosition)};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                       key_value_task<VeskStorageMutableLoadItem>(mutable_load_item));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_mutable_store(OperationCall& call, const VeskStorageMutableStoreArgs& args) {
  const ItemCallShape shape{"mutable_store", remote_needs_config("mutable_store", kMutableStoreRefusalPosition)};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                       key_value_task<VeskStorageMutableStoreItem>(mutable_store_item));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_mutable_compare_and_swap(OperationCall& call,
                                                              const VeskStorageMutableCompareAndSwapArgs& args) {
  const ItemCallShape shape{"mutable_compare_and_swap",
                            remote_needs_config("mutable_compare_and_swap", kMutableCasRefusalPosition)};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                       key_value_task<VeskStorageMutableCompareAndSwapItem>(mutable_cas_item));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_flush(OperationCall& call, const VeskStorageFlushArgs& args) {
  // A flush has no items, so it registers on the handle itself instead of going through
  // run_item_call. The registration stays in this frame through both flushes, and `handle` below
  // is a reference into it.
  auto registration = begin_handle_call(call, args.handle.handle_id);
  if (!registration) co_return unknown_handle_outcome();
  const StorageHandleRef& handle = registration->handle();
  const bool sync = call.context.args().record().repository_task_flag != 0;
  // The two stores are flushed one after the other, content first. If this flush fails, the call
  // returns its error and the key-value store is not flushed by this call.
  auto immutable = co_await handle->immutable_store->flush(sync);
  if (!immutable) {
    co_return CallOutcome::from_error(
        forward<error_set::InternalOnlyError>(std::move(immutable), "immutable store flush").error());
  }
  // A failure here comes after the content store was flushed, so an error from the call does not
  // mean that nothing was flushed.
  auto mutable_flushed = co_await handle->mutable_store->flush(sync);
  if (!mutable_flushed) {
    co_return CallOutcome::from_error(
        forward<error_set::InternalOnlyError>(std::move(mutable_flushed), "mutable store flush").error());
  }
  co_return CallOutcome::success();
}

}  // namespace vesk::api
