// The call loop of the revision and repository clients, and the two ways they send: a unary call
// (optionally reading one header of the answer) and a server stream read to its end. A call runs
// in passes: each pass snapshots the client, runs the caller's pass hook (its log line), and sends
// until the call succeeds or ends with a status; an overload is sent again after a back-off step,
// the back-off starting afresh with every pass; `Disconnected` reconnects the client and starts a
// new pass; anything else ends the call. A stream that is sent again starts from nothing, so a
// retried listing never holds messages of an earlier attempt.
// This header brings in the gRPC headers: include it only from client sources.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/oneshot.h"
#include "proto/checked_response.h"
#include "transport/grpc/call_status.h"
#include "transport/grpc/service_client.h"
#include "transport/grpc/unary_call.h"

namespace vesk::transport::grpc {

// What one sending of a call gave: its checked status and, when that is OK, what it answered.
template <class T>
struct CallAttempt {
  ::grpc::Status status;
  T value{};
};

// A unary answer with the value of the one response header the caller asked for, when present.
template <class M>
struct UnaryReply {
  M message;
  std::optional<std::string> header;
};

namespace detail {

inline ::grpc::Status call_ended_without_status() {
  return ::grpc::Status(::grpc::StatusCode::INTERNAL, "call ended without status");
}

// Reads every message of one server stream; owns itself from the start of the call to its end.
template <class Request, class M>
class StreamReader final : public ::grpc::ClientBidiReactor<Request, proto::Checked<M>> {
 public:
  StreamReader(const Request& request, base::OneshotSender<CallAttempt<std::vector<M>>> done)
      : request_(request), done_(std::move(done)) {}

  ::grpc::ClientContext context;

  void start() {
    this->StartWriteLast(&request_, ::grpc::WriteOptions());
    this->StartRead(&response_);
    this->StartCall();
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // A response that failed the decoder's checks: the status never arrives while the stream
      // stays unread, so the call is cancelled and its outcome taken from the decode failure.
      if (!response_.decode_failure.empty()) context.TryCancel();
      return;
    }
    messages_.push_back(std::move(response_.message));
    response_.message.Clear();
    this->StartRead(&response_);
  }

  void OnDone(const ::grpc::Status& status) override {
    done_.send(CallAttempt<std::vector<M>>{proto::checked_status(status, response_), std::move(messages_)});
    delete this;
  }

 private:
  Request request_;
  proto::Checked<M> response_;
  std::vector<M> messages_;
  base::OneshotSender<CallAttempt<std::vector<M>>> done_;
};

}  // namespace detail

// Sends `request` once over `pass`. With a `header_key`, the answer's initial metadata value under
// that key comes back beside the message.
template <class Request, class M>
asio::awaitable<CallAttempt<UnaryReply<M>>> send_unary(ServiceClient& client, const CallPass& pass,
                                                       const std::string& method, const Request& request,
                                                       std::string_view header_key = {}) {
  OutgoingMetadata metadata;
  ::grpc::Status decorated = client.decorate(metadata, pass);
  if (!decorated.ok()) co_return CallAttempt<UnaryReply<M>>{decorated};
  auto call = std::make_shared<detail::PendingCall<Request, M>>(request);
  auto [sender, receiver] = base::oneshot_channel<::grpc::Status>();
  call->done.emplace(std::move(sender));
  add_to_context(metadata, call->context);
  ::grpc::TemplatedGenericStub<Request, proto::Checked<M>> stub(pass.channel);
  stub.UnaryCall(&call->context, method, ::grpc::StubOptions(), &call->request, &call->response,
                 [call](::grpc::Status status) { call->done->send(std::move(status)); });
  auto status = co_await receiver.receive();
  if (!status) co_return CallAttempt<UnaryReply<M>>{detail::call_ended_without_status()};
  ::grpc::Status checked = proto::checked_status(std::move(*status), call->response);
  if (!checked.ok()) co_return CallAttempt<UnaryReply<M>>{std::move(checked)};
  UnaryReply<M> reply{std::move(call->response.message), std::nullopt};
  if (!header_key.empty()) {
    const auto& headers = call->context.GetServerInitialMetadata();
    const auto found = headers.find(::grpc::string_ref(header_key.data(), header_key.size()));
    if (found != headers.end()) reply.header.emplace(found->second.data(), found->second.size());
  }
  co_return CallAttempt<UnaryReply<M>>{::grpc::Status::OK, std::move(reply)};
}

// Sends `request` on a server stream over `pass` and reads the stream to its end.
template <class Request, class M>
asio::awaitable<CallAttempt<std::vector<M>>> read_server_stream(ServiceClient& client, const CallPass& pass,
                                                                const std::string& method, const Request& request) {
  OutgoingMetadata metadata;
  ::grpc::Status decorated = client.decorate(metadata, pass);
  if (!decorated.ok()) co_return CallAttempt<std::vector<M>>{decorated};
  auto [sender, receiver] = base::oneshot_channel<CallAttempt<std::vector<M>>>();
  auto* reader = new detail::StreamReader<Request, M>(request, std::move(sender));
  add_to_context(metadata, reader->context);
  ::grpc::TemplatedGenericStub<Request, proto::Checked<M>> stub(pass.channel);
  stub.PrepareBidiStreamingCall(&reader->context, method, ::grpc::StubOptions(), reader);
  reader->start();
  auto outcome = co_await receiver.receive();
  if (!outcome) co_return CallAttempt<std::vector<M>>{detail::call_ended_without_status()};
  co_return std::move(*outcome);
}

// Runs a call in passes. `on_pass()` runs at the start of every pass; `send(pass)` sends the call
// once and answers a `CallAttempt<T>`.
template <class T, class OnPass, class Send>
asio::awaitable<storage::TransportResult<T>> call_in_passes(ServiceClient& client, OnPass on_pass, Send send) {
  using Error = error_set::Traced<storage::TransportError>;
  for (int pass_number = 1;; ++pass_number) {
    const CallPass pass = co_await client.begin_pass();
    on_pass();
    RetryBackoff backoff = kCallRetryBackoff;
    std::optional<Error> failure;
    while (!failure) {
      CallAttempt<T> attempt = co_await send(pass);
      if (attempt.status.ok()) co_return std::move(attempt.value);
      CallStatusOutcome outcome = co_await handle_call_status(backoff, detail::to_grpc_status(attempt.status));
      if (auto* error = std::get_if<Error>(&outcome)) failure.emplace(std::move(*error));
    }
    if (failure->inner.kind() != error_set::ErrorKind::Disconnected || pass_number >= kMaxCallPasses) {
      co_return std::unexpected(std::move(*failure));
    }
    VESK_CO_TRY_VOID(co_await reconnect_service_client(client, pass.generation));
  }
}

// A call whose passes run no hook of their own.
inline void no_pass_hook() {}

}  // namespace vesk::transport::grpc
