// The calls of the gRPC service clients, made the way every client makes them. A call runs in
// passes: each pass snapshots the client, runs the caller's pass hook (its log line) and sends until
// the call succeeds or ends with a status; an overload is sent again after a back-off step, the
// back-off starting afresh with every pass; `Disconnected` reconnects the client and starts a new
// pass; anything else ends the call. A unary sending decorates the request, goes through the
// callback API (the task waits without holding a thread) and decodes the response with its checks.
// This header brings in the gRPC headers: include it only from client sources.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/runtime/oneshot.h"
#include "proto/checked_response.h"
#include "transport/grpc/call_status.h"
#include "transport/grpc/service_client.h"

namespace vesk::transport::grpc {

// Reconnect-and-resend passes one call may make while reconnections keep succeeding.
inline constexpr int kMaxCallPasses = 8;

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

// Everything the library reads or writes while the call is in flight, kept alive by its callback.
template <class Request, class M>
struct PendingCall {
  explicit PendingCall(const Request& r) : request(r) {}
  Request request;
  ::grpc::ClientContext context;
  proto::Checked<M> response;
  std::optional<base::OneshotSender<::grpc::Status>> done;
};

error_set::GrpcStatus to_grpc_status(const ::grpc::Status& status);

inline ::grpc::Status call_ended_without_status() {
  return ::grpc::Status(::grpc::StatusCode::INTERNAL, "call ended without status");
}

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
      auto sending = send(pass);
      CallAttempt<T> attempt = co_await std::move(sending);
      if (attempt.status.ok()) co_return std::move(attempt.value);
      auto handling = handle_call_status(backoff, detail::to_grpc_status(attempt.status));
      CallStatusOutcome outcome = co_await std::move(handling);
      if (auto* error = std::get_if<Error>(&outcome)) failure.emplace(std::move(*error));
    }
    if (failure->inner.kind() != error_set::ErrorKind::Disconnected || pass_number >= kMaxCallPasses) {
      co_return std::unexpected(std::move(*failure));
    }
    auto reconnecting = reconnect_service_client(client, pass.generation);
    storage::TransportResult<void> reconnected = co_await std::move(reconnecting);
    if (!reconnected) co_return std::unexpected(std::move(reconnected.error()));
  }
}

// A call whose passes run no hook of their own.
inline void no_pass_hook() {}

// One unary call whose every pass runs `on_pass` first: the reply, with the answer's header under
// `header_key` when one is asked for.
template <class Request, class M, class OnPass>
asio::awaitable<storage::TransportResult<UnaryReply<M>>> unary_call_in_passes(ServiceClient& client,
                                                                             std::string method, Request request,
                                                                             OnPass on_pass,
                                                                             std::string_view header_key = {}) {
  auto send = [&](const CallPass& pass) {
    return send_unary<Request, M>(client, pass, method, request, header_key);
  };
  auto calling = call_in_passes<UnaryReply<M>>(client, std::move(on_pass), std::move(send));
  co_return co_await std::move(calling);
}

// One unary call without a pass hook: the decoded response.
template <class Request, class M>
asio::awaitable<storage::TransportResult<M>> unary_call(ServiceClient& client, std::string method, Request request) {
  auto calling = unary_call_in_passes<Request, M>(client, std::move(method), std::move(request), no_pass_hook);
  VESK_CO_TRY(reply, co_await std::move(calling));
  co_return std::move(reply.message);
}

}  // namespace vesk::transport::grpc
