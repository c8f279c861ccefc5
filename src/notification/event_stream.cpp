/*
 * Runs one bidirectional gRPC call through the callback API and turns its reactions into entries
 * of an unbounded queue, which the stream's owner drains with `next`. The owner steers the call
 * from its side with `request_next` and `finish`. Reading and handling must alternate, because
 * each read fills the same `incoming_` buffer: a new read may start only after the previous event
 * has been taken out of it and queued.
 */
#include "notification/event_stream.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <atomic>
#include <mutex>

#include "proto/checked_response.h"
#include "vesk/notification/notification.pb.h"

namespace vesk::notification {
namespace {

constexpr const char* kSubscribeMethod = "/vesk.notification.NotificationService/Subscribe";

error_set::GrpcStatus status_of(const ::grpc::Status& status) {
  return error_set::GrpcStatus{static_cast<int32_t>(status.error_code()), status.error_message()};
}

}  // namespace

// The call itself. It keeps itself alive until the library's last reaction; a hold keeps the call
// open between reads until a read fails or the stream is finished.
class EventStream::Reactor final : public ::grpc::ClientBidiReactor<SubscribeRequest, proto::Checked<Event>> {
 public:
  explicit Reactor(base::Sender<StreamInput> sender) : sender_(std::move(sender)) {}

  void start(std::shared_ptr<Reactor> self, std::shared_ptr<::grpc::Channel> channel,
             const transport::grpc::OutgoingMetadata& metadata, const base::Id16& repository_id) {
    // This reference to itself keeps the context, request and read buffer alive for the library
    // after the stream object is gone; `OnDone` gives it up.
    self_ = std::move(self);
    request_.set_repository(base::id16_to_shared_bytes(repository_id));
    transport::grpc::add_to_context(metadata, context_);
    ::grpc::TemplatedGenericStub<SubscribeRequest, proto::Checked<Event>> stub(std::move(channel));
    stub.PrepareBidiStreamingCall(&context_, method_, ::grpc::StubOptions(), this);
    // Later reads start outside the library's reactions, so without the hold the call could
    // complete between two reads. It has to be taken before the call starts.
    AddHold();
    // The request is the only message sent, so this write also closes the sending side.
    StartWriteLast(&request_, ::grpc::WriteOptions());
    StartRead(&incoming_);
    StartCall();
  }

  void read_next() { StartRead(&incoming_); }

  void finish() {
    // Cancelling makes a pending read fail, so `OnReadDone` may try to release the same hold as
    // the line below.
    context_.TryCancel();
    release_hold();
  }

  void OnReadInitialMetadataDone(bool ok) override {
    if (ok) sender_.try_send(StreamAccepted{});
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // A response that failed the decoding checks ends the call; the status says why.
      if (!incoming_.decode_failure.empty()) context_.TryCancel();
      release_hold();
      return;
    }
    auto event = std::make_shared<Event>(std::move(incoming_.message));
    incoming_.message.Clear();
    sender_.try_send(StreamEvent{std::move(event)});
  }

  void OnDone(const ::grpc::Status& status) override {
    sender_.try_send(StreamEnded{status_of(proto::checked_status(status, incoming_))});
    // This may be the last reference, so it moves into a local and the reactor is destroyed only
    // on return, after its members were last used.
    auto self = std::move(self_);
  }

 private:
  void release_hold() {
    // The exchange lets just the first of the competing releases through, since one hold was added
    // and may be removed only once.
    if (!hold_released_.exchange(true)) RemoveHold();
  }

  base::Sender<StreamInput> sender_;
  std::shared_ptr<Reactor> self_;
  // The call keeps pointing at the method's text while it runs.
  const std::string method_ = kSubscribeMethod;
  ::grpc::ClientContext context_;
  SubscribeRequest request_;
  proto::Checked<Event> incoming_;
  std::atomic<bool> hold_released_{false};
};

EventStream::EventStream(base::Sender<StreamInput> sender, base::Receiver<StreamInput> inputs)
    : reactor_(std::make_shared<Reactor>(sender)), cancel_sender_(std::move(sender)), inputs_(std::move(inputs)) {}

EventStream::~EventStream() { finish(); }

std::unique_ptr<EventStream> EventStream::open(std::shared_ptr<::grpc::Channel> channel,
                                               const transport::grpc::OutgoingMetadata& metadata,
                                               const base::Id16& repository_id) {
  auto [sender, receiver] = base::unbounded_channel<StreamInput>();
  std::unique_ptr<EventStream> stream(new EventStream(std::move(sender), std::move(receiver)));
  stream->reactor_->start(stream->reactor_, std::move(channel), metadata, repository_id);
  return stream;
}

asio::awaitable<std::optional<StreamInput>> EventStream::next() { co_return co_await inputs_.receive(); }

void EventStream::request_next() { reactor_->read_next(); }

std::function<void()> EventStream::cancel_waker() {
  // The waker owns its own sender and touches neither the stream nor the reactor, so it may
  // outlive both.
  return [sender = cancel_sender_]() mutable { sender.try_send(StreamCancelled{}); };
}

void EventStream::finish() { reactor_->finish(); }

}  // namespace vesk::notification
