// The server's notification stream of one subscription as a queue of inputs for its event loop: the
// response headers (the subscription is accepted), each event, and the end of the call with its
// status; a cancellation can be queued among them, so the loop takes whichever comes first. One read
// is in flight at a time: the loop asks for the next event once it has handled one. The stream ends
// its call when it is finished or dropped. One task owns it; `cancel_waker` may run on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "base/runtime/channel.h"
#include "base/types/typed_bytes.h"
#include "error_set/grpc_status.h"
#include "transport/grpc/request_metadata.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vesk::notification {

class Event;

struct StreamAccepted {};
struct StreamEvent {
  std::shared_ptr<Event> event;
};
// The call ended; OK for a stream the server closed.
struct StreamEnded {
  error_set::GrpcStatus status;
};
struct StreamCancelled {};

using StreamInput = std::variant<StreamAccepted, StreamEvent, StreamEnded, StreamCancelled>;

class EventStream {
 public:
  // Starts Subscribe for `repository_id` on `channel` with the request headers `metadata`.
  static std::unique_ptr<EventStream> open(std::shared_ptr<::grpc::Channel> channel,
                                           const transport::grpc::OutgoingMetadata& metadata,
                                           const base::Id16& repository_id);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The next input; none only once nothing can come any more.
  asio::awaitable<std::optional<StreamInput>> next();
  // Reads the event after the one last taken.
  void request_next();
  // Queues a cancellation among the inputs.
  std::function<void()> cancel_waker();
  // Ends the call now (the server sees it cancelled); idempotent.
  void finish();

  class Reactor;

 private:
  EventStream(base::Sender<StreamInput> sender, base::Receiver<StreamInput> inputs);

  std::shared_ptr<Reactor> reactor_;
  base::Sender<StreamInput> cancel_sender_;
  base::Receiver<StreamInput> inputs_;
};

}  // namespace vesk::notification
