/*
 * Carries the fragment and mutable-word requests of authorized sessions to a remote storage
 * service over one gRPC channel. `authorize` files a session record under a number, and the
 * request methods look that record up first, so an unknown or released number fails before
 * anything is sent. `get`, `get_metadata`, `put` and `copy` share one stream per session and kind:
 * `stream_sender` opens it on first use and `exchange` passes the request in and waits for its
 * reply. `query`, `verify` and the mutable methods are single calls through `storage_unary`, with
 * `status_error` translating a bad status. The session map and the stream map have separate locks,
 * and neither is held across a suspension.
 */
#include "transport/grpc/grpc_storage_client.h"

#include <grpcpp/channel.h>

#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/boundary/transport_errors.h"
#include "error_set/grpc_status.h"
#include "storage/fragment/fragment_debug.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/grpc_storage_streams.h"
#include "transport/grpc/unary_call.h"
#include "vesk/storage/v1/storage.pb.h"

namespace vesk::transport::grpc {

// The stream slots of one session; each is filled once, on the session's first request of its kind.
struct SessionStreams {
  // Guards the four slots below. It is held while a stream is being opened, so two first requests
  // of one kind cannot open two streams.
  std::mutex lock;
  std::optional<FetchStreamSender> get;
  std::optional<FetchStreamSender> get_metadata;
  std::optional<PutStreamSender> put;
  std::optional<CopyStreamSender> copy;
};

namespace {

using storage::AddressWithId;
using storage::TransportError;
using storage::TransportResult;
namespace storage_wire = storage::v1;

constexpr std::string_view kGrpcStorageClientTarget = "vesk_transport::grpc::storage_client";

// `T` cannot be deduced from the error, so callers name the result type they are failing.
template <class T>
TransportResult<T> fail(error_set::Traced<TransportError> error) {
  return std::unexpected(std::move(error));
}

// Takes the length from `size()`, so zero bytes inside a hash or payload survive. Elements must be
// one byte wide, since `size()` counts elements and not bytes.
std::string bytes_of(const auto& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

void set_wire_address(vesk::common::v1::Address& out, const AddressWithId& address) {
  out.set_hash(bytes_of(address.address.bytes));
  out.set_context(bytes_of(address.id.bytes));
}

// The first 32 bytes of a wire value; a shorter value gives 32 zero bytes.
storage::MutableWord word_of(std::string&& value) {
  return base::take_address32_from_buffer(std::move(value)).bytes;
}

// What a unary storage request does with a status: Unavailable is an overload; the request's own
// Unimplemented and NotFound translations where it has them; anything else `Internal` over the
// status with the request's name.
struct StatusRules {
  const char* label;
  // Null means the request has no translation of its own, and Unimplemented ends as the general
  // `Internal` error.
  const char* unsupported = nullptr;
  // False sends NotFound down the same general path, for requests where a missing entry is not an
  // answer of its own.
  bool not_found = false;
};

// A NOT_FOUND status shows the difference between these rows: for `mutable_load` and `verify` it
// becomes the `NotFound` error, for the other three an `Internal` error that carries their label.
constexpr StatusRules kMutableLoad{"mutable_load", "unsupported: mutable_load", true};
constexpr StatusRules kMutableStore{"mutable_store", "unsupported: mutable_store", false};
constexpr StatusRules kMutableCas{"mutable_cas", "unsupported: mutable_cas", false};
constexpr StatusRules kQuery{"query", nullptr, false};
constexpr StatusRules kVerify{"verify", "unsupported: verify", true};

// Expects a status that is not OK, which callers test first, because an OK status would also come
// out as an `Internal` error. Refused metadata and a channel that is not ready pass through here
// as well as the service's own answers. A case whose rule does not apply breaks out of the switch
// to the general translation at the end.
error_set::Traced<TransportError> status_error(const StatusRules& rules, const ::grpc::Status& status) {
  switch (status.error_code()) {
    case ::grpc::StatusCode::UNAVAILABLE:
      return error_set::new_traced<TransportError>(error_set::SlowDown{});
    case ::grpc::StatusCode::UNIMPLEMENTED:
      if (rules.unsupported != nullptr) return error_set::internal_from_text<TransportError>(rules.unsupported);
      break;
    case ::grpc::StatusCode::NOT_FOUND:
      if (rules.not_found) return error_set::new_traced<TransportError>(error_set::NotFound{});
      break;
    default:
      break;
  }
  return error_set::transport_internal_from_status(detail::to_grpc_status(status), rules.label);
}

// Waits (on the blocking pool when it is not ready at once) until the channel is ready; a channel
// that fails to connect, or is shut down, gives the status that fails the request.
asio::awaitable<::grpc::Status> wait_until_ready(std::shared_ptr<::grpc::Channel> channel) {
  // Passing false only reads the state and starts no connection attempt. An idle channel therefore
  // goes on to the wait below, which does start one.
  if (channel->GetState(false) == GRPC_CHANNEL_READY) co_return ::grpc::Status::OK;
  // The wait blocks its thread, so it must not run on the thread that drives the coroutines. The
  // lambda holds its own reference to the channel, which keeps it alive for as long as the pool
  // thread uses it.
  auto waiting = base::run_blocking([channel] { return wait_until_connected(*channel); });
  const bool ready = co_await std::move(waiting);
  if (ready) co_return ::grpc::Status::OK;
  // UNKNOWN has no case in `status_error`, so a failed connection is reported as an `Internal`
  // error with the request's label and not as an overload.
  co_return ::grpc::Status(::grpc::StatusCode::UNKNOWN, "Service was not ready: the channel could not connect");
}

// One unary request with the session's metadata, once the channel is ready; no retry, no
// reconnection.
template <class Request, class M>
asio::awaitable<TransportResult<M>> storage_unary(const std::shared_ptr<::grpc::Channel>& channel,
                                                  const char* method, const Request& request,
                                                  const StorageSessionRecord& session, const StatusRules& rules) {
  // The channel, request, session and rules are references and must outlive this coroutine. The
  // request methods keep the request and session in their own frames and await the call before
  // returning.
  OutgoingMetadata metadata;
  // Metadata is prepared before the wait, so a refusal ends the request without waiting for a
  // connection.
  const ::grpc::Status refused = attach_request_metadata(metadata, session);
  if (!refused.ok()) co_return fail<M>(status_error(rules, refused));
  const ::grpc::Status ready = co_await wait_until_ready(channel);
  if (!ready.ok()) co_return fail<M>(status_error(rules, ready));
  // The library works on the context, request and response by address until the callback runs.
  // They share one heap object that the callback also owns, so they stay valid even if this
  // coroutine is destroyed while the call is running.
  auto call = std::make_shared<detail::PendingCall<Request, M>>(request);
  auto [sender, receiver] = base::oneshot_channel<::grpc::Status>();
  // The sender must be in place before the call starts, because the callback may run on a library
  // thread before `UnaryCall` has returned.
  call->done.emplace(std::move(sender));
  // Client metadata has to be in the context before the call starts; anything added later would
  // not be sent with it.
  add_to_context(metadata, call->context);
  // The library keeps the method's text for the whole call: it lives with the callback.
  auto path = std::make_shared<const std::string>(method);
  ::grpc::TemplatedGenericStub<Request, proto::Checked<M>> stub(channel);
  // The callback does nothing but forward the status, which wakes the coroutine waiting on the
  // receiver.
  stub.UnaryCall(&call->context, *path, ::grpc::StubOptions(), &call->request, &call->response,
                 [call, path](::grpc::Status status) { call->done->send(std::move(status)); });
  auto receiving = receiver.receive();
  auto status = co_await std::move(receiving);
  // If the sender goes away without sending, there is no status to read. INTERNAL stands in for
  // it, so the request fails under its label like other failed calls.
  if (!status) status = ::grpc::Status(::grpc::StatusCode::INTERNAL, "call ended without status");
  // An OK from the library does not settle the matter: the status is judged together with the
  // received response, and the message is used only if the combined result is OK.
  const ::grpc::Status checked = proto::checked_status(std::move(*status), call->response);
  if (!checked.ok()) co_return fail<M>(status_error(rules, checked));
  // The callback has run by now, so the library no longer touches the response and its message can
  // be moved out.
  co_return std::move(call->response.message);
}

// The log texts of one stream-backed request.
struct StreamLabels {
  const char* label;
  // This text and the next are format strings with a single placeholder for the reason. For `get`
  // the log line reads "Error sending fragment to get channel: channel closed".
  const char* send_failed;
  const char* receive_failed;
};

constexpr StreamLabels kGetLabels{"get", "Error sending fragment to get channel: {}",
                                  "Error receiving get result from channel: {}"};
constexpr StreamLabels kGetMetadataLabels{"get_metadata", "Error sending fragment to get_metadata channel: {}",
                                          "Error receiving get_metadata result from channel: {}"};
constexpr StreamLabels kPutLabels{"put", "Error sending put request to channel: {}",
                                  "Error receiving put result from channel: {}"};
constexpr StreamLabels kCopyLabels{"copy", "Error sending copy request to channel: {}",
                                   "Error receiving copy result from channel: {}"};

// The stream of one kind for the session, opened when its slot is still empty.
template <class Sender, class Open>
Sender stream_sender(SessionStreams& streams, std::optional<Sender>& slot, Open open) {
  // `slot` must be one of the slots of `streams`, since this lock is what guards it. `open` runs
  // under the lock and so must not take it again. The caller gets its own copy of the sender and
  // uses it after the lock is released.
  std::lock_guard guard(streams.lock);
  if (!slot) slot.emplace(open());
  return *slot;
}

// Sends one request into its stream under a permit and waits for the one reply.
template <class Data, class Reply>
asio::awaitable<Reply> exchange(base::Semaphore& permits, base::Sender<StorageStreamRequest<Data, Reply>> stream,
                                Data data, const StreamLabels& labels) {
  // The permit is a local of this coroutine and lives until the reply is in, so the semaphore
  // limits requests awaiting replies and not just sends. The limit is shared by all sessions and
  // all four stream kinds of a client; unary requests take no permit. With two permits, a third
  // `get` waits here until one of the first two has finished.
  auto acquiring = permits.acquire();
  auto permit = co_await std::move(acquiring);
  // Each request travels with its own one-shot sender, so a reply reaches the right waiter even
  // when many requests share the stream.
  auto [reply_sender, reply_receiver] = base::oneshot_channel<Reply>();
  auto sending = stream.send(StorageStreamRequest<Data, Reply>{std::move(data), std::move(reply_sender)});
  const bool sent = co_await std::move(sending);
  if (!sent) {
    // The text is picked at run time through `labels`, so fmt cannot check it while compiling and
    // needs `fmt::runtime`.
    VESK_LOG_ERROR(kGrpcStorageClientTarget, fmt::runtime(labels.send_failed), "channel closed");
    // `Reply` is itself a `TransportResult`, which is why it can be built straight from an
    // unexpected error.
    co_return Reply(std::unexpected(error_set::transport_internal_from_receive_error(labels.label)));
  }
  auto receiving = reply_receiver.receive();
  auto reply = co_await std::move(receiving);
  // Here the stream had accepted the request but dropped the reply sender unused. The caller gets
  // the same error as for a failed send, and only the log texts tell the two apart. Whether the
  // service acted on a `put` or `copy` is not known at this point.
  if (!reply) {
    VESK_LOG_ERROR(kGrpcStorageClientTarget, fmt::runtime(labels.receive_failed), "channel closed");
    co_return Reply(std::unexpected(error_set::transport_internal_from_receive_error(labels.label)));
  }
  // The reply may hold an error from the stream; it is passed on unchanged.
  co_return std::move(*reply);
}

// The fetched fragment a Get response stands for, after the checks every fetched fragment passes.
TransportResult<storage::FetchedFragment> fetched_fragment(std::shared_ptr<const storage_wire::GetResponse> response) {
  // An absent fragment would read as a header of zeros, so presence is tested before the fields
  // are used.
  if (!response->has_fragment()) {
    VESK_LOG_ERROR(kGrpcStorageClientTarget, "Invalid get response, missing fragment");
    return fail<storage::FetchedFragment>(error_set::internal_from_text<TransportError>("get: Missing fragment"));
  }
  const auto& fragment = response->fragment();
  const storage::Fragment header{fragment.flags(), fragment.size_payload(), fragment.size_content()};
  // A null result means the header passed. Otherwise the text names the fault and goes into both
  // the log and the error.
  if (const char* fault = storage::fetched_fragment_fault(header)) {
    VESK_LOG_ERROR(kGrpcStorageClientTarget, "Invalid fragment in get response {}: {}", storage::fragment_debug_text(header), fault);
    return fail<storage::FetchedFragment>(
        error_set::new_transport_internal_error(fmt::format("get: invalid fragment: {}", fault)));
  }
  const std::string& payload = response->payload();
  // Users of the fragment rely on `size_payload` being the length of the bytes they get. A header
  // stating 100 with 96 bytes of payload is refused here.
  if (payload.size() != header.size_payload) {
    VESK_LOG_ERROR(kGrpcStorageClientTarget, "Fragment payload is invalid in get response : {} bytes, expected {}", payload.size(),
                   header.size_payload);
    return fail<storage::FetchedFragment>(error_set::internal_from_text<TransportError>("get: Invalid payload"));
  }
  // The span points into the response's own payload string. Moving the shared pointer on the next
  // line does not move the message, so the span stays valid for as long as the new owner holds the
  // response.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return storage::FetchedFragment{header, storage::SharedBytes::with_owner(std::move(response), bytes)};
}

}  // namespace

// `channel_` is read through `holder_`, so `holder_` must be declared before it in the class:
// members are initialised in declaration order. The transport channel is taken once here, and the
// streams and unary calls below are started on that one.
GrpcStorageClient::GrpcStorageClient(SharedGrpcChannel holder, AuthorizationInputs authorization,
                                     size_t inflight_permits)
    : holder_(std::move(holder)),
      channel_(holder_->current_channel()),
      authorization_(std::move(authorization)),
      inflight_(inflight_permits) {}

GrpcStorageClient::~GrpcStorageClient() = default;

// Returns a copy of the record made under the lock. A request therefore goes on with its session
// data even if `release_session` removes the entry meanwhile.
storage::TransportResult<StorageSessionRecord> GrpcStorageClient::lookup_session(uint32_t session_id) const {
  {
    std::lock_guard guard(sessions_lock_);
    auto found = sessions_.find(session_id);
    if (found != sessions_.end()) return found->second;
  }
  return fail<StorageSessionRecord>(error_set::new_transport_internal_error_from_text("gRPC session not found"));
}

std::shared_ptr<SessionStreams> GrpcStorageClient::session_streams(uint32_t session_id) {
  std::lock_guard guard(streams_lock_);
  auto& streams = streams_[session_id];
  // Indexing has just created a null entry if the session had none. This lock covers only the map;
  // opening a stream happens later under the session's own lock, so a slow opening in one session
  // does not hold up the others.
  if (!streams) streams = std::make_shared<SessionStreams>();
  return streams;
}

storage::Task<TransportResult<uint32_t>> GrpcStorageClient::authorize(std::string correlation_id,
                                                                      base::Id16 repository_id) {
  // Works on a copy of the stored inputs, so that concurrent calls for different repositories do
  // not overwrite each other's id.
  AuthorizationInputs inputs = authorization_;
  inputs.repository_id = repository_id.bytes;
  auto authorizing = authorize_channel(*holder_, std::move(inputs));
  const SharedAuthTokenHolder tokens = co_await std::move(authorizing);
  StorageSessionRecord record{std::move(correlation_id), tokens->repository_token(), repository_id.bytes};
  // `fetch_add` gives the value before the increment, so concurrent calls get different numbers:
  // with the counter at 5, this session is 5 and the next is 6. The number is returned only after
  // the record is stored, so a caller can use it at once.
  const uint32_t session_id = next_session_id_.fetch_add(1);
  {
    std::lock_guard guard(sessions_lock_);
    sessions_.insert_or_assign(session_id, std::move(record));
  }
  co_return session_id;
}

// Releasing an unknown number does nothing. The two locks are taken one after the other and never
// together, so no lock order has to be kept with the other methods.
storage::Task<void> GrpcStorageClient::release_session(uint32_t session_id) {
  {
    std::lock_guard guard(sessions_lock_);
    // The record goes first: from here on, new requests under this number fail in
    // `lookup_session`.
    sessions_.erase(session_id);
  }
  // Requests in flight keep their streams; the session's own hold on them goes here.
  std::lock_guard guard(streams_lock_);
  streams_.erase(session_id);
  co_return;
}

storage::Task<TransportResult<storage::FetchedFragment>> GrpcStorageClient::get(uint32_t session_id,
                                                                                AddressWithId address) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC get fragment: {}", base::address_with_id_to_string(address));
  auto streams = session_streams(session_id);
  // The lambda runs inside `stream_sender` or not at all, so capturing locals by reference is
  // enough. Only the first `get` of a session uses its record to open the stream; later ones reuse
  // the sender.
  auto stream = stream_sender(*streams, streams->get, [&] { return open_get_stream(channel_, session); });
  auto exchanging = exchange(inflight_, std::move(stream), address, kGetLabels);
  VESK_CO_TRY(response, co_await std::move(exchanging));
  co_return fetched_fragment(std::move(response));
}

// The partition argument is not read: the session record already holds the repository id given to
// `authorize`.
storage::Task<TransportResult<storage::Fragment>> GrpcStorageClient::get_metadata(uint32_t session_id,
                                                                                  storage::PartitionId,
                                                                                  AddressWithId address) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC get_metadata fragment: {}", base::address_with_id_to_string(address));
  auto streams = session_streams(session_id);
  auto stream =
      stream_sender(*streams, streams->get_metadata, [&] { return open_get_metadata_stream(channel_, session); });
  auto exchanging = exchange(inflight_, std::move(stream), address, kGetMetadataLabels);
  VESK_CO_TRY(response, co_await std::move(exchanging));
  if (!response->has_fragment()) {
    VESK_LOG_ERROR(kGrpcStorageClientTarget, "Invalid get_metadata response, missing fragment");
    co_return fail<storage::Fragment>(error_set::internal_from_text<TransportError>("get_metadata: Missing fragment"));
  }
  const auto& fragment = response->fragment();
  // This response has no payload to compare the sizes with, so the header is returned with the
  // numbers the service sent.
  co_return storage::Fragment{fragment.flags(), fragment.size_payload(), fragment.size_content()};
}

// `size_payload` in the header must be the length of `payload`. Both are sent as given, and `get`
// refuses a fragment in which they differ.
storage::Task<TransportResult<void>> GrpcStorageClient::put(uint32_t session_id, AddressWithId address,
                                                            storage::Fragment header, storage::SharedBytes payload) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "Put fragment: {}", base::address_with_id_to_string(address));
  storage_wire::PutRequest request;
  set_wire_address(*request.mutable_address(), address);
  request.mutable_fragment()->set_flags(header.flags);
  request.mutable_fragment()->set_size_payload(header.size_payload);
  request.mutable_fragment()->set_size_content(header.size_content);
  // The bytes are copied into the message, so the request does not depend on the caller's buffer
  // while it waits for a permit or in the stream.
  request.set_payload(bytes_of(payload.span()));
  auto streams = session_streams(session_id);
  auto stream = stream_sender(*streams, streams->put, [&] { return open_put_stream(channel_, session); });
  auto exchanging = exchange(inflight_, std::move(stream), std::move(request), kPutLabels);
  // Only success or failure matters here; an error returns from this line.
  VESK_CO_TRY_VOID(co_await std::move(exchanging));
  co_return TransportResult<void>{};
}

storage::Task<TransportResult<void>> GrpcStorageClient::copy(uint32_t session_id, storage::PartitionId source_partition,
                                                             AddressWithId source, base::Id16 target_id) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC copy fragment: {} from repository {} (target context {})",
                 base::address_with_id_to_string(source), base::id16_to_hex_string(base::Id16{source_partition}),
                 base::id16_to_hex_string(target_id));
  storage_wire::CopyRequest request;
  // The source repository is named in the request because it may differ from the session's own.
  // For the target only the new context is sent, with no hash and no repository id.
  request.set_source_repository_id(bytes_of(source_partition));
  set_wire_address(*request.mutable_source_address(), source);
  request.set_target_context(bytes_of(target_id.bytes));
  auto streams = session_streams(session_id);
  auto stream = stream_sender(*streams, streams->copy, [&] { return open_copy_stream(channel_, session); });
  auto exchanging = exchange(inflight_, std::move(stream), std::move(request), kCopyLabels);
  // The reply type of this stream is already a result without a value, so it is returned as it
  // came.
  co_return co_await std::move(exchanging);
}

storage::Task<TransportResult<std::vector<uint8_t>>> GrpcStorageClient::query(uint32_t session_id,
                                                                              std::vector<AddressWithId> addresses) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "Query {} fragments", addresses.size());
  storage_wire::QueryRequest request;
  // Addresses go out in the caller's order, duplicates included. An empty list is still sent as a
  // request.
  for (const auto& address : addresses) set_wire_address(*request.add_addresses(), address);
  auto calling = storage_unary<storage_wire::QueryRequest, storage_wire::QueryResponse>(
      channel_, "/vesk.storage.v1.StorageService/Query", request, session, kQuery);
  VESK_CO_TRY(response, co_await std::move(calling));
  std::vector<uint8_t> results;
  // The number of results follows the response and is not compared with the number of addresses,
  // so callers must check the length before pairing the two.
  results.reserve(static_cast<size_t>(response.results_size()));
  // The wire type has 32 bits and the result 8, so only the low byte of each value is kept.
  for (const uint32_t result : response.results()) results.push_back(static_cast<uint8_t>(result));
  co_return results;
}

storage::Task<TransportResult<storage::VerifyOutcome>> GrpcStorageClient::verify(uint32_t session_id,
                                                                                 AddressWithId address, bool heal) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "Verify fragment: {}", base::address_with_id_to_string(address));
  storage_wire::VerifyRequest request;
  set_wire_address(*request.mutable_address(), address);
  request.set_heal(heal);
  auto calling = storage_unary<storage_wire::VerifyRequest, storage_wire::VerifyResponse>(
      channel_, "/vesk.storage.v1.StorageService/Verify", request, session, kVerify);
  VESK_CO_TRY(response, co_await std::move(calling));
  const uint32_t healed = response.healed();
  // Values above 1 are folded into 2 before the narrowing: 0 and 1 stay, 7 becomes 2. A direct
  // cast would turn 256 into 0 and make it look like a different outcome.
  co_return storage::VerifyOutcome{response.corrupted(), static_cast<uint8_t>(healed <= 1 ? healed : 2)};
}

storage::Task<TransportResult<storage::MutableWord>> GrpcStorageClient::mutable_load(uint32_t session_id,
                                                                                     storage::PartitionId,
                                                                                     storage::MutableKey key,
                                                                                     uint32_t key_type) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC mutable_load: {}", base::address32_to_hex_string(base::Address{key}));
  storage_wire::MutableLoadRequest request;
  request.set_key(bytes_of(key));
  request.set_key_type(key_type);
  auto calling = storage_unary<storage_wire::MutableLoadRequest, storage_wire::MutableLoadResponse>(
      channel_, "/vesk.storage.v1.StorageService/MutableLoad", request, session, kMutableLoad);
  VESK_CO_TRY(response, co_await std::move(calling));
  // A value shorter than 32 bytes is not an error here but comes back as a zero word. A missing
  // key is reported separately, as the `NotFound` error from the `kMutableLoad` rules.
  co_return word_of(std::move(*response.mutable_value()));
}

storage::Task<TransportResult<void>> GrpcStorageClient::mutable_store(uint32_t session_id, storage::PartitionId,
                                                                      storage::MutableKey key,
                                                                      storage::MutableWord value, uint32_t key_type) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC mutable_store: {}", base::address32_to_hex_string(base::Address{key}));
  storage_wire::MutableStoreRequest request;
  request.set_key(bytes_of(key));
  request.set_value(bytes_of(value));
  request.set_key_type(key_type);
  auto calling = storage_unary<storage_wire::MutableStoreRequest, storage_wire::MutableStoreResponse>(
      channel_, "/vesk.storage.v1.StorageService/MutableStore", request, session, kMutableStore);
  // Nothing is read from the response; a call that ended OK is the whole confirmation.
  VESK_CO_TRY_VOID(co_await std::move(calling));
  co_return TransportResult<void>{};
}

storage::Task<TransportResult<storage::MutableWord>> GrpcStorageClient::mutable_cas(
    uint32_t session_id, storage::PartitionId, storage::MutableKey key, storage::MutableWord expected,
    storage::MutableWord value, uint32_t key_type) {
  VESK_CO_TRY(session, lookup_session(session_id));
  VESK_LOG_DEBUG(kGrpcStorageClientTarget, "gRPC mutable_cas: {}", base::address32_to_hex_string(base::Address{key}));
  storage_wire::MutableCompareAndSwapRequest request;
  request.set_key(bytes_of(key));
  request.set_expected(bytes_of(expected));
  request.set_value(bytes_of(value));
  request.set_key_type(key_type);
  auto calling = storage_unary<storage_wire::MutableCompareAndSwapRequest, storage_wire::MutableCompareAndSwapResponse>(
      channel_, "/vesk.storage.v1.StorageService/MutableCompareAndSwap", request, session, kMutableCas);
  VESK_CO_TRY(response, co_await std::move(calling));
  // No separate success flag is read. The caller gets the current value the service reported and
  // has to judge from it whether the swap took place.
  co_return word_of(std::move(*response.mutable_current_value()));
}

asio::awaitable<std::shared_ptr<GrpcStorageClient>> connect_grpc_storage_client(SharedGrpcChannel holder,
                                                                               AuthorizationInputs authorization) {
  // Nothing is awaited or sent here. The client takes the holder's present channel and the default
  // number of permits; tokens are fetched in `authorize`, and streams open with the first request
  // of their kind.
  co_return std::make_shared<GrpcStorageClient>(std::move(holder), std::move(authorization));
}

}  // namespace vesk::transport::grpc
