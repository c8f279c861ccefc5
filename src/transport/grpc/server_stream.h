// A server stream as a pass of a service call sends it: the request written once, every message
// read to the stream's end. A stream that is sent again starts from nothing, so a retried listing
// never holds messages of an earlier attempt. The passes themselves are those of `unary_call.h`.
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

namespace detail {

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

// One server-stream call whose every pass runs `on_pass` first: every message of the pass that
// ended the call successfully.
template <class Request, class M, class OnPass>
asio::awaitable<storage::TransportResult<std::vector<M>>> stream_call_in_passes(ServiceClient& client,
                                                                               std::string method, Request request,
                                                                               OnPass on_pass) {
  auto send = [&](const CallPass& pass) { return read_server_stream<Request, M>(client, pass, method, request); };
  auto calling = call_in_passes<std::vector<M>>(client, std::move(on_pass), std::move(send));
  co_return co_await std::move(calling);
}

}  // namespace vesk::transport::grpc
