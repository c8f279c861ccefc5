// The content calls of a storage handle that put content in and read it back: put, put file, get
// and get file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "api/storage/item_call.h"
#include "api/storage/storage_bodies.h"
#include "base/runtime/blocking.h"
#include "base/runtime/channel.h"
#include "storage/defragment/list_window.h"
#include "storage/read/read_content.h"
#include "storage/read/stream_fragment.h"
#include "storage/write/write_content.h"

namespace vesk::api {
namespace {

// Pieces a streamed get may queue between the store's reader and the caller's callback.
constexpr size_t kStreamPieces = 256;

// The 194 event of empty content points here; a caller never reads it (its length is 0).
constexpr uint8_t kNoBytes[1] = {0};

// The view borrows the caller's bytes and promises no terminating zero. The file items copy it
// into a std::string, which supplies the terminator that stat and open need.
std::string_view text_of(const VeskStringView& view) {
  if (view.ptr == nullptr || view.len == 0) return {};
  return std::string_view(view.ptr, view.len);
}

storage::FragmentWriteOptions write_options(uint64_t fixed_size_chunk, uint8_t write_flag) {
  storage::FragmentWriteOptions options;
  // A larger request is cut down to the threshold without an error, and 0 passes through
  // unchanged.
  options.fixed_size_chunk = std::min<uint64_t>(fixed_size_chunk, storage::FRAGMENT_SIZE_THRESHOLD);
  options.header_bit16 = write_flag != 0 ? 1 : 0;
  return options;
}

// The address is filled in only for an ok status. On a failure the event carries the zeroed
// address from the initialiser, whatever the caller passed.
void send_put_result(uint64_t id, const VeskAddressWithId& address, uint32_t status) {
  VeskStoragePutResultEventData data{};
  data.id = id;
  if (status == kItemOk) data.address = address;
  data.status = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_PUT, data);
}

// The empty object: an all-zero hash under the item's context id.
VeskAddressWithId empty_object(const VeskId& context) {
  // Value initialisation zeroes the hash, so only the context id needs setting. get_item and
  // get_file_item recognise this zero hash and answer it without a read.
  VeskAddressWithId address{};
  address.id = context;
  return address;
}

// The item, handle and session are taken by value, so the coroutine's frame owns them across
// suspensions. Every path sends exactly one put event, and its status is the one returned for the
// summary.
asio::awaitable<uint32_t> put_item(VeskStoragePutItem item, StorageHandleRef handle, storage::RemoteSource session) {
  if (is_zero(item.partition)) {
    send_put_result(item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  // Length is tested before the pointer, so a null pointer with length 0 is a valid empty object,
  // while a null pointer with a length is refused below. Nothing is written for empty content.
  if (item.data_len == 0) {
    send_put_result(item.id, empty_object(item.context), kItemOk);
    co_return kItemOk;
  }
  if (item.data == nullptr) {
    send_put_result(item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  // The caller keeps the bytes valid until the call's end; the write reads them in place.
  auto content = storage::SharedBytes::with_owner(nullptr, std::span<const uint8_t>(item.data, item.data_len));
  auto writing = storage::write_content(write_options(item.fixed_size_chunk, item.write_flag), handle->immutable_store,
                                        std::move(content), partition_of(item.partition), id16_of(item.context),
                                        std::move(session), nullptr);
  auto written = co_await std::move(writing);
  const uint32_t status = written ? kItemOk : status_of(written.error());
  send_put_result(item.id, written ? c_address_of(written->address) : VeskAddressWithId{}, status);
  co_return status;
}

// The file's size, or none when it cannot be read or is not a regular file.
std::optional<uint64_t> regular_file_size(const std::string& path) {
  struct stat metadata {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a pipe
  // gives none. None makes the item invalid, not missing.
  if (::stat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(metadata.st_size);
}

asio::awaitable<uint32_t> put_file_item(VeskStoragePutFileItem item, StorageHandleRef handle,
                                        storage::RemoteSource session) {
  // Copies the path into the frame, since it is used again after the task has suspended.
  std::string path(text_of(item.path));
  if (is_zero(item.partition) || path.empty()) {
    send_put_result(item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  // stat can block on a slow file system, so it runs through run_blocking. The lambda borrows
  // `path`, which holds because the check is awaited before the path is moved into the write.
  auto checking = base::run_blocking([&path] { return regular_file_size(path); });
  const std::optional<uint64_t> size = co_await std::move(checking);
  if (!size) {
    send_put_result(item.id, {}, kItemInvalid);
    co_return kItemInvalid;
  }
  // An empty file gives the same result as empty data in put_item: the zero hash under the context
  // id, with the store left alone. The size serves only this test and is not passed on to the
  // write.
  if (*size == 0) {
    send_put_result(item.id, empty_object(item.context), kItemOk);
    co_return kItemOk;
  }
  auto writing = storage::write_file_content(std::move(path), write_options(item.fixed_size_chunk, item.write_flag),
                                             id16_of(item.context), handle->immutable_store,
                                             partition_of(item.partition), std::move(session), nullptr);
  auto written = co_await std::move(writing);
  const uint32_t status = written ? kItemOk : status_of(written.error());
  send_put_result(item.id, written ? c_address_of(written->address) : VeskAddressWithId{}, status);
  co_return status;
}

// A missing session or a local-only call switches the remote off. The local store is switched off
// only in the other branch, when a session exists and the call is remote-only, so this function
// never turns off both. A remote-only call without a session therefore leaves use_local at its
// default.
storage::StoreOptions read_options(bool has_session, StorageCallMode mode, uint8_t local_cache) {
  storage::StoreOptions options;
  if (!has_session || mode.local_only) {
    options.use_remote = false;
  } else if (mode.remote_only) {
    options.use_local = false;
  }
  options.local_cache = local_cache != 0;
  return options;
}

void send_get_header(const VeskStorageGetItem& item, uint64_t size) {
  send_record_event(VESK_EVENT_STORAGE_GET_BEGIN, VeskStorageGetHeaderEventData{item.id, item.address, size});
}

// One piece of content, lent to the caller until its callback returns.
void send_get_data(const VeskStorageGetItem& item, uint64_t offset, storage::SharedBytes piece) {
  VeskStorageGetDataEventData data{};
  data.id = item.id;
  data.address = item.address;
  data.offset = offset;
  // Empty content still gets a non-null pointer, so a host can form a zero-length range from it.
  data.data = piece.empty() ? kNoBytes : piece.data();
  data.length = piece.size();
  // The record holds a raw pointer into the piece, so the piece travels with the event as its
  // owner. Pointer and length are read above, before the move takes the piece away.
  send_record_event(VESK_EVENT_STORAGE_GET_DATA, data, std::make_shared<storage::SharedBytes>(std::move(piece)));
}

// Returns the status it sent, so that a caller can report and finish in one expression and the
// event cannot differ from the item's status. The address is dropped unless the status is ok.
uint32_t send_get_result(uint64_t id, const VeskAddressWithId& address, uint32_t status) {
  VeskStorageGetResultEventData data{};
  data.id = id;
  if (status == kItemOk) data.address = address;
  data.code = static_cast<int32_t>(status);
  send_record_event(VESK_EVENT_STORAGE_GET_RESULT, data);
  return status;
}

// The whole content in one buffer: a single fragment as it was read, a fragment list reassembled.
asio::awaitable<storage::StorageResult<storage::SharedBytes>> read_whole(storage::StoreOptions options,
                                                                        storage::StoreHandle store,
                                                                        storage::PartitionId partition,
                                                                        base::AddressWithId address,
                                                                        storage::RemoteSource remote) {
  // Set on this function's own copy of the options, so both the root read and the range read below
  // ask for decompressed content.
  options.decompress = true;
  // `store` and `remote` are passed without a move because the list path needs them again after
  // this read.
  auto reading = storage::read_fragment_healing(options, store, partition, address, remote);
  auto root = co_await std::move(reading);
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Content that fits one fragment is handed on as it is, without a second buffer.
  if (!root->header.is_list()) co_return std::move(root->payload);
  // size_content is a claim taken from the fragment's header, so it is checked against the list
  // payload before a buffer of that size is allocated. Moving the check below the allocation would
  // let a wrong header decide how much memory is requested.
  if (auto sized = storage::check_buffer_claim(root->header, root->payload, root->header.size_content); !sized) {
    co_return std::unexpected(std::move(sized.error()));
  }
  storage::ByteBuffer buffer(root->header.size_content);
  buffer.set_size(root->header.size_content);
  auto filling = storage::read_range_into_slice(options, std::move(store), partition, address, std::nullopt,
                                                buffer.span(), std::move(remote));
  auto filled = co_await std::move(filling);
  if (!filled) co_return std::unexpected(std::move(filled.error()));
  co_return storage::SharedBytes::freeze(std::move(buffer));
}

// Nothing is sent until the whole content is in memory, so a failed read produces the result event
// alone. Success sends the header, one data event at offset 0, then the result. `item` is a
// reference into get_item's frame, which awaits this coroutine and so outlives it.
asio::awaitable<uint32_t> get_buffered(const VeskStorageGetItem& item, storage::StoreOptions options,
                                       StorageHandleRef handle, storage::RemoteSource session) {
  auto reading = read_whole(options, handle->immutable_store, partition_of(item.partition), address_of(item.address),
                            std::move(session));
  auto content = co_await std::move(reading);
  if (!content) co_return send_get_result(item.id, {}, status_of(content.error()));
  // The size has to be read before the next step moves the content away.
  send_get_header(item, content->size());
  send_get_data(item, 0, std::move(*content));
  co_return send_get_result(item.id, item.address, kItemOk);
}

// The header goes out as soon as the size is known, before the content has arrived. A later
// failure can therefore follow data events already delivered, and only the result event tells the
// host whether the content is complete.
asio::awaitable<uint32_t> get_streamed(const VeskStorageGetItem& item, storage::StoreOptions options,
                                       StorageHandleRef handle, storage::RemoteSource session) {
  // The bound limits how many pieces can wait in memory when the callback is slower than the
  // reader.
  auto [sender, receiver] = base::bounded_channel<storage::SharedBytes>(kStreamPieces);
  auto starting = storage::stream_fragment(options, handle->immutable_store, std::move(sender),
                                           partition_of(item.partition), address_of(item.address), std::move(session));
  auto size = co_await std::move(starting);
  if (!size) co_return send_get_result(item.id, {}, status_of(size.error()));
  send_get_header(item, *size);
  uint64_t offset = 0;
  while (auto piece = co_await receiver.receive()) {
    // Taken before the move, because the piece may be empty afterwards and the next offset depends
    // on its length.
    const uint64_t length = piece->size();
    send_get_data(item, offset, std::move(*piece));
    offset += length;
  }
  // The channel carries pieces but no error, so a reader that stops early shows only as a short
  // total. With a size of 1000 and two pieces of 400, the offset ends at 800 and the item fails.
  if (offset != *size) co_return send_get_result(item.id, {}, kItemFailed);
  co_return send_get_result(item.id, item.address, kItemOk);
}

asio::awaitable<uint32_t> get_item(VeskStorageGetItem item, StorageHandleRef handle, storage::RemoteSource session,
                                   StorageCallMode mode) {
  if (is_zero(item.partition)) co_return send_get_result(item.id, {}, kItemInvalid);
  // A zero hash names the empty object, so no store or remote is asked. The host still sees the
  // full sequence: a header of size 0, a data event of length 0 and an ok result.
  if (is_zero(item.address.address)) {
    send_get_header(item, 0);
    send_get_data(item, 0, storage::SharedBytes());
    co_return send_get_result(item.id, item.address, kItemOk);
  }
  // Worked out before either branch moves the session, since a moved-from session would read as
  // missing and switch the remote off.
  const storage::StoreOptions options = read_options(session != nullptr, mode, item.local_cache);
  if (item.streaming == 0) {
    auto getting = get_buffered(item, options, std::move(handle), std::move(session));
    co_return co_await std::move(getting);
  }
  auto getting = get_streamed(item, options, std::move(handle), std::move(session));
  co_return co_await std::move(getting);
}

// Creates or truncates the file, leaving it empty.
bool write_empty_file(const std::string& path) {
  // O_TRUNC drops the content of an existing file. The mode applies only to a new file and is
  // narrowed by the process's umask.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  // A failing close counts as a failed write, so the item does not report ok for it.
  return ::close(descriptor) == 0;
}

// Sends only a result event, with no header or data events, because the content goes to the file.
// An empty object still creates or truncates the file, so the path exists after an ok result.
asio::awaitable<uint32_t> get_file_item(VeskStorageGetFileItem item, StorageHandleRef handle,
                                        storage::RemoteSource session, StorageCallMode mode) {
  std::string path(text_of(item.path));
  if (is_zero(item.partition) || path.empty()) co_return send_get_result(item.id, {}, kItemInvalid);
  if (is_zero(item.address.address)) {
    auto creating = base::run_blocking([&path] { return write_empty_file(path); });
    const bool written = co_await std::move(creating);
    co_return send_get_result(item.id, item.address, written ? kItemOk : kItemFailed);
  }
  const storage::StoreOptions options = read_options(session != nullptr, mode, item.local_cache);
  auto writing = storage::read_content_into_file(options, handle->immutable_store, std::move(path), ".vesktmp",
                                                 partition_of(item.partition), address_of(item.address),
                                                 std::move(session));
  auto written = co_await std::move(writing);
  // The address is passed whatever the outcome, since send_get_result leaves it out on a failure.
  co_return send_get_result(item.id, item.address, written ? kItemOk : status_of(written.error()));
}

}  // namespace

asio::awaitable<CallOutcome> storage_put(OperationCall& call, const VeskStoragePutArgs& args) {
  const ItemCallShape shape{"put", nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStoragePutItem& item, ItemCallState& state) {
                                 // A put uses a remote session only when the item asks for it and
                                 // the call is not local-only. In a local-only call remote_write
                                 // is ignored without an error, and the item is still written to
                                 // the handle's store.
                                 const bool wanted = item.remote_write != 0 && !state.mode.local_only;
                                 return put_item(item, state.handle, state.sessions.session_for(item.partition, wanted));
                               });
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_put_file(OperationCall& call, const VeskStoragePutFileArgs& args) {
  // The shape lives in this coroutine's frame and the run is awaited before returning, so it stays
  // valid for the whole call.
  const ItemCallShape shape{"put_file", nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStoragePutFileItem& item, ItemCallState& state) {
                                 const bool wanted = item.remote_write != 0 && !state.mode.local_only;
                                 return put_file_item(item, state.handle,
                                                      state.sessions.session_for(item.partition, wanted));
                               });
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_get(OperationCall& call, const VeskStorageGetArgs& args) {
  const ItemCallShape shape{"get", nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStorageGetItem& item, ItemCallState& state) {
                                 // A get has no per-item remote switch: a session is requested
                                 // unless the call is local-only, and it is null when the handle
                                 // has no remote. read_options then turns its absence into a local
                                 // read.
                                 auto session = state.sessions.session_for(item.partition, !state.mode.local_only);
                                 return get_item(item, state.handle, std::move(session), state.mode);
                               });
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> storage_get_file(OperationCall& call, const VeskStorageGetFileArgs& args) {
  const ItemCallShape shape{"get_file", nullptr};
  auto running = run_item_call(call, args.handle.handle_id, items_of(args.items), shape,
                               [](const VeskStorageGetFileItem& item, ItemCallState& state) {
                                 auto session = state.sessions.session_for(item.partition, !state.mode.local_only);
                                 // The session is built above, before the item's coroutine exists,
                                 // so the tasks receive it as a value and do not touch the cache
                                 // themselves.
                                 return get_file_item(item, state.handle, std::move(session), state.mode);
                               });
  co_return co_await std::move(running);
}

}  // namespace vesk::api
