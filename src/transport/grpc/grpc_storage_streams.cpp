#include "transport/grpc/grpc_storage_streams.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "base/runtime/spawn_task.h"
#include "error_set/boundary/transport_errors.h"
#include "error_set/grpc_status.h"
#include "error_set/traced_text.h"
#include "proto/checked_response.h"

namespace vesk::transport::grpc {
namespace {

using storage::AddressWithId;
using storage::TransportError;
using storage::v1::CopyRequest;
using storage::v1::CopyResponse;
using storage::v1::GetRequest;
using storage::v1::GetResponse;
using storage::v1::PutRequest;
using storage::v1::PutResponse;

constexpr std::string_view kGrpcStorageStreamsTarget = "vesk_transport::grpc::storage_client";

std::string_view bytes_view(const auto& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

error_set::GrpcStatus plain_status(const ::grpc::Status& status) {
  return {static_cast<int32_t>(status.error_code()), status.error_message()};
}

std::string status_display(const ::grpc::Status& status) { return error_set::grpc_status_text(plain_status(status)); }

std::string status_debug(const ::grpc::Status& status) {
  std::string out;
  error_set::GrpcStatusError(plain_status(status)).write_debug(out);
  return out;
}

// Raw bytes as an escaped byte string: printable ASCII as it is, everything else as \xNN.
std::string escaped_bytes(std::string_view bytes) {
  std::string out = "b\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  out += '"';
  return out;
}

// The waiting reply slots of a stream by key, in arrival order; shards locked one at a time, for
// one insertion or removal only.
template <class Reply>
class PendingReplies {
 public:
  using Slots = std::vector<base::OneshotSender<Reply>>;

  // Adds the slot under `key`; true when no request for the key was waiting yet.
  bool add(const AddressWithId& key, base::OneshotSender<Reply> slot) {
    Shard& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    auto [entry, created] = shard.waiting.try_emplace(key);
    entry->second.push_back(std::move(slot));
    return created;
  }

  std::optional<Slots> take(const AddressWithId& key) {
    Shard& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    auto found = shard.waiting.find(key);
    if (found == shard.waiting.end()) return std::nullopt;
    Slots slots = std::move(found->second);
    shard.waiting.erase(found);
    return slots;
  }

 private:
  struct KeyHash {
    size_t operator()(const AddressWithId& key) const {
      return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&key), sizeof(key)));
    }
  };
  struct Shard {
    std::mutex lock;
    std::unordered_map<AddressWithId, Slots, KeyHash> waiting;
  };
  static constexpr size_t kShards = 16;

  Shard& shard_of(const AddressWithId& key) { return shards_[KeyHash()(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

// One bidirectional call bridged into tasks: responses and the final status arrive as events on a
// channel; writes are made one at a time by the request side, each awaited. A hold keeps the call
// from finishing while the request side may still write; it goes when writing ends, or when the
// response side has ended and no write could matter any more.
template <class Wire, class Response>
class StreamCall final : public ::grpc::ClientBidiReactor<Wire, proto::Checked<Response>> {
 public:
  struct Finished {
    ::grpc::Status status;
    // False when the call ended before the server sent its headers: it never started.
    bool started = false;
  };
  using Event = std::variant<std::shared_ptr<const Response>, Finished>;

  static std::shared_ptr<StreamCall> start(const std::shared_ptr<::grpc::Channel>& channel, const char* method,
                                           const OutgoingMetadata& metadata, base::Sender<Event> events) {
    std::shared_ptr<StreamCall> call(new StreamCall(channel, method, std::move(events)));
    call->self_ = call;
    add_to_context(metadata, call->context_);
    ::grpc::TemplatedGenericStub<Wire, proto::Checked<Response>> stub(channel);
    stub.PrepareBidiStreamingCall(&call->context_, call->method_, ::grpc::StubOptions(), call.get());
    call->AddHold();
    call->StartRead(&call->read_);
    call->StartCall();
    return call;
  }

  // Sends one message; false when the call takes no more writes or the write failed.
  asio::awaitable<bool> write(Wire message) {
    auto [sender, receiver] = base::oneshot_channel<bool>();
    {
      std::lock_guard guard(lock_);
      if (!writable_) co_return false;
      write_ = std::move(message);
      {
        std::lock_guard done_guard(write_done_lock_);
        write_done_.emplace(std::move(sender));
      }
      this->StartWrite(&write_);
    }
    auto receiving = receiver.receive();
    auto ok = co_await std::move(receiving);
    co_return ok.value_or(false);
  }

  // The request side is done: half-closes the call.
  void finish_writes() {
    std::lock_guard guard(lock_);
    if (!writable_) return;
    writable_ = false;
    this->StartWritesDone();
    this->RemoveHold();
  }

  // No write is made any more; the call may finish.
  void release_writes() {
    std::lock_guard guard(lock_);
    if (!writable_) return;
    writable_ = false;
    this->RemoveHold();
  }

  void cancel() { context_.TryCancel(); }

  void OnReadInitialMetadataDone(bool ok) override { started_.store(ok); }

  void OnReadDone(bool ok) override {
    if (ok) {
      events_.try_send(Event(std::make_shared<const Response>(std::move(read_.message))));
      read_.message.Clear();
      this->StartRead(&read_);
      return;
    }
    // A response that failed its checks stops the reads; the status is only told once the call
    // is cancelled.
    if (!read_.decode_failure.empty()) context_.TryCancel();
    release_writes();
  }

  void OnWriteDone(bool ok) override {
    std::optional<base::OneshotSender<bool>> done;
    {
      std::lock_guard guard(write_done_lock_);
      done.swap(write_done_);
    }
    if (done) done->send(ok);
  }

  void OnDone(const ::grpc::Status& status) override {
    auto keep = std::move(self_);
    events_.try_send(Event(Finished{proto::checked_status(status, read_), started_.load()}));
  }

 private:
  StreamCall(std::shared_ptr<::grpc::Channel> channel, const char* method, base::Sender<Event> events)
      : channel_(std::move(channel)), method_(method), events_(std::move(events)) {}

  // The channel the call runs on, released after the context's own reference to it (members go in
  // reverse order). The context is destroyed inside the uninstrumented gRPC library; were its
  // reference the channel's last, ThreadSanitizer would see the channel freed there without the
  // atomic count that orders the free after the other owners' releases, and report a race with the
  // thread that dropped the previous reference. Released here, the last release is in checked code.
  const std::shared_ptr<::grpc::Channel> channel_;
  // The library reads the method's text for the whole call.
  const std::string method_;
  base::Sender<Event> events_;
  ::grpc::ClientContext context_;
  proto::Checked<Response> read_;
  std::atomic<bool> started_{false};
  std::mutex lock_;
  bool writable_ = true;
  Wire write_;
  std::mutex write_done_lock_;
  std::optional<base::OneshotSender<bool>> write_done_;
  // The call's own reference, dropped when it is done.
  std::shared_ptr<StreamCall> self_;
};

// What one kind of stream does differently: its messages, keys, errors and log texts.
struct GetKind {
  using Data = AddressWithId;
  using Wire = GetRequest;
  using Response = GetResponse;
  using Reply = FetchStreamReply;
  static constexpr const char* kMethod = "/vesk.storage.v1.StorageService/Get";
  static constexpr const char* kResponseName = "GetResponse";
  static constexpr const char* kMissingRequestKey = nullptr;
  static constexpr const char* kStartFailed = "Get request failed: {}";
  static constexpr const char* kStatusReceived = nullptr;
  static constexpr const char* kUnexpected = "Received unexpected result for fragment address during get stream: {}";
  static constexpr const char* kDeliveryFailed = "Get request failed sending response to requestor: {}";
  static constexpr const char* kNoDetails = "Get request failed and no address details found: {}";
  static constexpr const char* kNobodyWaits = "Missing hash received with error: {}";
  static constexpr const char* kErrorDeliveryFailed = "Get request failed sending error response to requestor: {}";
  static constexpr bool kStatusTextIsDebug = true;
  static constexpr bool kUnexpectedAsRawHash = true;

  static std::optional<AddressWithId> request_key(const Data& data) { return data; }
  static Wire to_wire(Data&&, const AddressWithId& key) {
    Wire wire;
    wire.set_hash(std::string(bytes_view(key.address.bytes)));
    wire.set_context(std::string(bytes_view(key.id.bytes)));
    return wire;
  }
  static const vesk::common::v1::Address* response_address(const Response& response) {
    return response.has_address() ? &response.address() : nullptr;
  }
  static Reply success(std::shared_ptr<const Response> response) { return response; }
  static error_set::Traced<TransportError> status_error(const ::grpc::Status& status) {
    return error_set::new_transport_internal_error(fmt::format("get: {}", status_display(status)));
  }
};

struct GetMetadataKind : GetKind {
  static constexpr const char* kMethod = "/vesk.storage.v1.StorageService/GetMetadata";
  static constexpr const char* kStartFailed = "GetMetadata request failed: {}";
  static constexpr const char* kUnexpected = "GetMetadata received unexpected result for fragment address: {}";
  static constexpr const char* kDeliveryFailed = "GetMetadata sending response to requestor failed: {}";
  static constexpr const char* kNoDetails = "GetMetadata request failed and no address details found: {}";
  static constexpr const char* kNobodyWaits = "GetMetadata missing hash with error: {}";
  static constexpr const char* kErrorDeliveryFailed = "GetMetadata sending error to requestor failed: {}";

  static error_set::Traced<TransportError> status_error(const ::grpc::Status& status) {
    return error_set::convert_to_transport_error(plain_status(status));
  }
};

struct PutKind {
  using Data = PutRequest;
  using Wire = PutRequest;
  using Response = PutResponse;
  using Reply = PutStreamReply;
  static constexpr const char* kMethod = "/vesk.storage.v1.StorageService/Put";
  static constexpr const char* kResponseName = "PutResponse";
  static constexpr const char* kMissingRequestKey = "Missing address";
  static constexpr const char* kStartFailed = nullptr;
  static constexpr const char* kStatusReceived = "Error during fragment put: {}";
  static constexpr const char* kUnexpected = "Received unexpected put result for fragment address: {}";
  static constexpr const char* kDeliveryFailed = "Put request failed sending response to requestor: {}";
  static constexpr const char* kNoDetails = "Put request failed and no address details found: {}";
  static constexpr const char* kNobodyWaits = "Missing hash received from Status error: {}";
  static constexpr const char* kErrorDeliveryFailed = "Put request failed sending error response to requestor: {}";
  static constexpr bool kStatusTextIsDebug = false;
  static constexpr bool kUnexpectedAsRawHash = false;

  static std::optional<AddressWithId> request_key(const Data& data) {
    if (!data.has_address()) return std::nullopt;
    return address_key(data.address());
  }
  static Wire to_wire(Data&& data, const AddressWithId&) { return std::move(data); }
  static const vesk::common::v1::Address* response_address(const Response& response) {
    return response.has_address() ? &response.address() : nullptr;
  }
  static Reply success(std::shared_ptr<const Response> response) { return response; }
  static error_set::Traced<TransportError> status_error(const ::grpc::Status& status) {
    return error_set::new_transport_internal_error(fmt::format("put: {}", status_display(status)));
  }
};

struct CopyKind {
  using Data = CopyRequest;
  using Wire = CopyRequest;
  using Response = CopyResponse;
  using Reply = CopyStreamReply;
  static constexpr const char* kMethod = "/vesk.storage.v1.StorageService/Copy";
  static constexpr const char* kResponseName = "CopyResponse";
  static constexpr const char* kMissingRequestKey = "Missing source_address in copy request";
  static constexpr const char* kStartFailed = nullptr;
  static constexpr const char* kStatusReceived = "Error during fragment copy: {}";
  static constexpr const char* kUnexpected = "Received unexpected copy result for fragment address: {}";
  static constexpr const char* kDeliveryFailed = "Copy request failed sending response to requestor: {}";
  static constexpr const char* kNoDetails = "Copy request failed and no address details found: {}";
  static constexpr const char* kNobodyWaits = "Missing hash received from Status error: {}";
  static constexpr const char* kErrorDeliveryFailed = "Copy request failed sending error response to requestor: {}";
  static constexpr bool kStatusTextIsDebug = false;
  static constexpr bool kUnexpectedAsRawHash = false;

  static std::optional<AddressWithId> request_key(const Data& data) {
    if (!data.has_source_address()) return std::nullopt;
    return address_key(data.source_address());
  }
  static Wire to_wire(Data&& data, const AddressWithId&) { return std::move(data); }
  static const vesk::common::v1::Address* response_address(const Response& response) {
    return response.has_source_address() ? &response.source_address() : nullptr;
  }
  static Reply success(std::shared_ptr<const Response>) { return {}; }
  static error_set::Traced<TransportError> status_error(const ::grpc::Status& status) {
    return error_set::convert_to_transport_error(plain_status(status));
  }
};

template <class Kind>
using CallOf = StreamCall<typename Kind::Wire, typename Kind::Response>;
template <class Kind>
using RequestOf = StorageStreamRequest<typename Kind::Data, typename Kind::Reply>;
template <class Kind>
using PendingOf = PendingReplies<typename Kind::Reply>;

template <class Kind>
std::string reply_debug(const typename Kind::Reply& reply, const AddressWithId& key) {
  if (!reply) return error_set::traced_to_string(reply.error());
  return fmt::format("{} {{ address: {} }}", Kind::kResponseName, base::address_with_id_to_string(key));
}

// Hands `reply` to every slot in order; a slot whose caller gave up is skipped with a log line.
template <class Kind>
void deliver(typename PendingOf<Kind>::Slots& slots, const typename Kind::Reply& reply, const AddressWithId& key,
             const char* failed_text) {
  for (auto& slot : slots) {
    if (!slot.send(reply)) VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(failed_text), reply_debug<Kind>(reply, key));
  }
}

// The request side: each request joins the one in flight for its key, or is written to the call.
// Ends, releasing the call's writes, when the channel is closed and empty, on a request without its
// key, when a write fails, or when the task that spawned it aborts it.
template <class Kind>
asio::awaitable<void> pump_requests(std::shared_ptr<CallOf<Kind>> call, base::Receiver<RequestOf<Kind>> requests,
                                    std::shared_ptr<PendingOf<Kind>> pending) {
  struct ReleaseWrites {
    CallOf<Kind>& call;
    ~ReleaseWrites() { call.release_writes(); }
  } release{*call};
  for (;;) {
    auto receiving = requests.receive();
    auto request = co_await std::move(receiving);
    if (!request) {
      call->finish_writes();
      co_return;
    }
    auto key = Kind::request_key(request->data);
    if (!key) {
      if constexpr (Kind::kMissingRequestKey != nullptr) VESK_LOG_ERROR(kGrpcStorageStreamsTarget, "{}", Kind::kMissingRequestKey);
      call->finish_writes();
      co_return;
    }
    if (!pending->add(*key, std::move(request->reply))) continue;
    auto writing = call->write(Kind::to_wire(std::move(request->data), *key));
    const bool written = co_await std::move(writing);
    if (!written) co_return;
  }
}

template <class Kind>
void route_response(const std::shared_ptr<const typename Kind::Response>& response, const AddressWithId& key,
                    PendingOf<Kind>& pending) {
  auto slots = pending.take(key);
  if (!slots) {
    const vesk::common::v1::Address* address = Kind::response_address(*response);
    VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(Kind::kUnexpected),
                   Kind::kUnexpectedAsRawHash ? escaped_bytes(address->hash()) : base::address_with_id_to_string(key));
    return;
  }
  deliver<Kind>(*slots, Kind::success(response), key, Kind::kDeliveryFailed);
}

// A status that ended a started call fails the callers of the address its details name.
template <class Kind>
void route_status(const ::grpc::Status& status, PendingOf<Kind>& pending) {
  if constexpr (Kind::kStatusReceived != nullptr) {
    VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(Kind::kStatusReceived), status_display(status));
  }
  const std::string& details = status.error_details();
  const AddressWithId key = base::read_address_with_id_prefix(
      std::span(reinterpret_cast<const uint8_t*>(details.data()), details.size()));
  if (storage::is_zero_address(key.address)) {
    VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(Kind::kNoDetails),
                   Kind::kStatusTextIsDebug ? status_debug(status) : status_display(status));
    return;
  }
  auto slots = pending.take(key);
  if (!slots) {
    VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(Kind::kNobodyWaits),
                   Kind::kStatusTextIsDebug ? status_debug(status) : base::address32_to_hex_string(key.address));
    return;
  }
  deliver<Kind>(*slots, typename Kind::Reply(std::unexpected(Kind::status_error(status))), key,
                Kind::kErrorDeliveryFailed);
}

// Reads the call's events until the stream has nothing more to give.
template <class Kind>
asio::awaitable<void> route_events(base::Receiver<typename CallOf<Kind>::Event>& events, PendingOf<Kind>& pending) {
  using Response = typename Kind::Response;
  using Finished = typename CallOf<Kind>::Finished;
  for (;;) {
    auto receiving = events.receive();
    auto event = co_await std::move(receiving);
    if (!event) co_return;
    if (auto* response = std::get_if<std::shared_ptr<const Response>>(&*event)) {
      const vesk::common::v1::Address* address = Kind::response_address(**response);
      if (address == nullptr) co_return;
      route_response<Kind>(*response, address_key(*address), pending);
      continue;
    }
    const Finished& finished = std::get<Finished>(*event);
    if (finished.status.ok()) co_return;
    if (!finished.started) {
      if constexpr (Kind::kStartFailed != nullptr) {
        VESK_LOG_ERROR(kGrpcStorageStreamsTarget, fmt::runtime(Kind::kStartFailed), status_display(finished.status));
      }
      co_return;
    }
    route_status<Kind>(finished.status, pending);
    co_return;
  }
}

// A stream whose request values may not be sent never starts: every request it is given fails
// with the refusal, until the request side closes.
template <class Kind>
asio::awaitable<void> refuse_requests(base::Receiver<RequestOf<Kind>>& requests, const ::grpc::Status& refused) {
  for (;;) {
    auto receiving = requests.receive();
    auto request = co_await std::move(receiving);
    if (!request) co_return;
    request->reply.send(typename Kind::Reply(std::unexpected(Kind::status_error(refused))));
  }
}

// The stream's task. When it ends the call is abandoned and the request side goes with it; the
// last reference to the waiting slots closes every one still waiting.
template <class Kind>
asio::awaitable<void> run_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values,
                                 base::Receiver<RequestOf<Kind>> requests) {
  OutgoingMetadata metadata;
  const ::grpc::Status refused = attach_request_metadata(metadata, values);
  if (!refused.ok()) {
    auto refusing = refuse_requests<Kind>(requests, refused);
    co_await std::move(refusing);
    co_return;
  }
  auto pending = std::make_shared<PendingOf<Kind>>();
  auto [event_sender, events] = base::unbounded_channel<typename CallOf<Kind>::Event>();
  auto call = CallOf<Kind>::start(channel, Kind::kMethod, metadata, std::move(event_sender));
  auto pump = base::spawn_task(pump_requests<Kind>(call, std::move(requests), pending));
  try {
    auto routing = route_events<Kind>(events, *pending);
    co_await std::move(routing);
  } catch (...) {
  }
  call->cancel();
  pump.abort();
}

template <class Kind>
base::Sender<RequestOf<Kind>> open_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values) {
  auto [sender, receiver] = base::bounded_channel<RequestOf<Kind>>(kStreamChannelCapacity);
  base::spawn_detached(run_stream<Kind>(std::move(channel), std::move(values), std::move(receiver)));
  return std::move(sender);
}

}  // namespace

AddressWithId address_key(const vesk::common::v1::Address& address) {
  const std::string& hash = address.hash();
  const std::string& context = address.context();
  return AddressWithId{
      base::read_address32_prefix(std::span(reinterpret_cast<const uint8_t*>(hash.data()), hash.size())),
      base::read_id16_prefix(std::span(reinterpret_cast<const uint8_t*>(context.data()), context.size()))};
}

FetchStreamSender open_get_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values) {
  return open_stream<GetKind>(std::move(channel), std::move(values));
}

FetchStreamSender open_get_metadata_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values) {
  return open_stream<GetMetadataKind>(std::move(channel), std::move(values));
}

PutStreamSender open_put_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values) {
  return open_stream<PutKind>(std::move(channel), std::move(values));
}

CopyStreamSender open_copy_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values) {
  return open_stream<CopyKind>(std::move(channel), std::move(values));
}

}  // namespace vesk::transport::grpc
