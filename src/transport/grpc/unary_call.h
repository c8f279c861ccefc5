// One unary call of an authorized service client, made the way every client makes it: each pass
// snapshots the client, decorates the request, sends it through the callback API (the task waits
// without holding a thread) and decodes the response with its checks; an overload is sent again
// after a back-off step, a `Disconnected` end reconnects the client and starts a new pass, anything
// else ends the call. This header brings in the gRPC headers: include it only from client sources.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>
#include <optional>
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

// Sends `request` once over `pass`; the call's checked status and, on success, the response.
template <class Request, class M>
asio::awaitable<std::pair<::grpc::Status, M>> send_once(ServiceClient& client, const CallPass& pass,
                                                        const std::string& method, const Request& request) {
  OutgoingMetadata metadata;
  ::grpc::Status decorated = client.decorate(metadata, pass);
  if (!decorated.ok()) co_return std::pair{decorated, M{}};
  auto call = std::make_shared<PendingCall<Request, M>>(request);
  auto [sender, receiver] = base::oneshot_channel<::grpc::Status>();
  call->done.emplace(std::move(sender));
  add_to_context(metadata, call->context);
  ::grpc::TemplatedGenericStub<Request, proto::Checked<M>> stub(pass.channel);
  stub.UnaryCall(&call->context, method, ::grpc::StubOptions(), &call->request, &call->response,
                 [call](::grpc::Status status) { call->done->send(std::move(status)); });
  auto status = co_await receiver.receive();
  if (!status) co_return std::pair{::grpc::Status(::grpc::StatusCode::INTERNAL, "call ended without status"), M{}};
  ::grpc::Status checked = proto::checked_status(std::move(*status), call->response);
  co_return std::pair{std::move(checked), std::move(call->response.message)};
}

}  // namespace detail

template <class Request, class M>
asio::awaitable<storage::TransportResult<M>> unary_call(ServiceClient& client, std::string method, Request request) {
  RetryBackoff backoff = kCallRetryBackoff;
  for (int pass_number = 1;; ++pass_number) {
    const CallPass pass = co_await client.begin_pass();
    auto [status, response] = co_await detail::send_once<Request, M>(client, pass, method, request);
    if (status.ok()) co_return std::move(response);
    auto outcome = co_await handle_call_status(backoff, detail::to_grpc_status(status));
    if (std::holds_alternative<RetryCall>(outcome)) continue;
    auto error = std::get<error_set::Traced<storage::TransportError>>(std::move(outcome));
    if (error.inner.kind() != error_set::ErrorKind::Disconnected || pass_number >= kMaxCallPasses) {
      co_return std::unexpected(std::move(error));
    }
    VESK_CO_TRY_VOID(co_await reconnect_service_client(client, pass.generation));
  }
}

}  // namespace vesk::transport::grpc
