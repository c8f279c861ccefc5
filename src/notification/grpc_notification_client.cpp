/*
 * Connects to a notification endpoint, opens the event stream and hands it to a background task
 * that sends the converted events to the caller. `subscribe` runs two retry loops in turn, first
 * for the channel and then for the stream, and succeeds only after the server has answered on the
 * stream. That first answer may already be an event, so it is carried into the background loop and
 * not lost. From then on the loop owns the stream and shares only the cancel token with the
 * subscriber.
 */
#include "notification/grpc_notification_client.h"

#include <grpcpp/support/status.h>

#include <expected>
#include <string_view>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn_task.h"
#include "base/url_for_log.h"
#include "error_set/grpc_status.h"
#include "error_set/traced_text.h"
#include "notification/event_stream.h"
#include "notification/server_events.h"
#include "transport/grpc/service_client.h"
#include "vesk/notification/notification.pb.h"

namespace vesk::notification {
namespace {

namespace tgrpc = transport::grpc;
using storage::TransportResult;

constexpr std::string_view kTarget = "vesk_notification::client";

// Stands in for a connection without an identity walk: nothing is authorized.
class NoAuthorizer final : public tgrpc::IdentityAuthorizer {
 public:
  asio::awaitable<tgrpc::AuthorizedTokens> select_authorized_identity(const std::string&, const std::string&,
                                                                      const std::string&,
                                                                      const tgrpc::RepositoryId&) override {
    co_return tgrpc::AuthorizedTokens{};
  }
};

void send(const CallerEvent& event) { base::send_call_event(event.event, event.owned); }

// The arguments are taken by value because the coroutine runs on after the call that spawned it
// has returned. The started event goes out before the loop's notification events, and the ended
// event after them, once the stream is gone.
asio::awaitable<void> run_event_loop(std::unique_ptr<EventStream> stream, std::shared_ptr<Event> first,
                                     base::Id16 repository_id, std::shared_ptr<SubscriptionCancel> cancel) {
  const std::string repository = base::id16_to_hex_string(repository_id);
  send(loop_event(VESK_EVENT_NOTIFICATION_LOOP_STARTED, repository_id));
  VESK_LOG_DEBUG(kTarget, "Entering notification event loop for {}", repository);
  // On a token that is already cancelled this queues the cancellation at once, and the checks
  // below then skip both the first event and the loop.
  cancel->on_cancel(stream->cancel_waker());
  auto handle = [&](const Event& event) {
    VESK_LOG_DEBUG(kTarget, "Processing notification event {}", event.ShortDebugString());
    if (auto converted = caller_event_of(event)) send(*converted);
    // The next read is requested even when the event converts to nothing; otherwise no read would
    // be in flight and the loop would wait without getting further events.
    stream->request_next();
  };
  // An event here has used up the read started by `open`, and handling it requests the next one. A
  // null `first` means that read is still in flight, so no other may be started.
  if (first && !cancel->is_cancelled()) handle(*first);
  for (bool running = !cancel->is_cancelled(); running;) {
    auto input = co_await stream->next();
    if (!input) break;
    if (auto* event = std::get_if<StreamEvent>(&*input)) {
      handle(*event->event);
    } else if (auto* ended = std::get_if<StreamEnded>(&*input)) {
      // Either way the loop ends and the caller gets the same ended event; the status only changes
      // the log line.
      if (ended->status.code == 0) {
        VESK_LOG_DEBUG(kTarget, "Notification stream closed for {}", repository);
      } else {
        VESK_LOG_DEBUG(kTarget, "Failed to receive notification event: {}", error_set::grpc_status_text(ended->status));
      }
      running = false;
    } else if (std::holds_alternative<StreamCancelled>(*input)) {
      running = false;
    }
  }
  VESK_LOG_DEBUG(kTarget, "Exiting notification event loop for {}", repository);
  stream->finish();
  // The stream is dropped before the ended event is sent, so its call has been told to end by the
  // time the caller hears of it.
  stream.reset();
  send(loop_event(VESK_EVENT_NOTIFICATION_LOOP_ENDED, repository_id));
}

class GrpcNotificationClient final : public NotificationClient {
 public:
  GrpcNotificationClient(NotificationConnection connection, std::string url, NotificationRetry retry)
      : connection_(std::move(connection)), url_(std::move(url)), retry_(retry) {}

  asio::awaitable<TransportResult<NotificationSubscription>> subscribe(base::Id16 repository_id) override {
    VESK_CO_TRY(client, co_await connect(repository_id));
    co_return co_await subscribe_stream(*client, repository_id);
  }

 private:
  asio::awaitable<TransportResult<tgrpc::SharedServiceClient>> connect(const base::Id16& repository_id) {
    // The pacing is copied, so each call starts from the full allowance and concurrent
    // subscriptions do not use up each other's waits.
    base::RetryDelay delay = retry_.connect;
    for (uint32_t attempt = 1;; ++attempt) {
      VESK_LOG_DEBUG(kTarget, "Connecting to notification endpoint {}{}", base::url_for_log(url_),
                     attempt > 1 ? fmt::format(" (attempt {})", attempt) : std::string());
      auto holder = co_await tgrpc::get_grpc_channel(url_, connection_.owner, false);
      if (holder) co_return co_await authorized_client(std::move(*holder), repository_id);
      // The wait decides whether there is another attempt: if it answers true twice and then
      // false, three attempts are made and the third one's error is returned.
      const bool again = co_await base::retry_delay_wait(delay);
      if (!again) {
        co_return std::unexpected(error_set::add_context(std::move(holder.error()), "connecting to notification service"));
      }
    }
  }

  asio::awaitable<tgrpc::SharedServiceClient> authorized_client(tgrpc::SharedGrpcChannel holder,
                                                                const base::Id16& repository_id) {
    tgrpc::AuthorizationInputs inputs;
    // A connection without an authorizer gets one that selects no tokens, so the service client is
    // handed an object in both cases.
    inputs.authorizer = connection_.authorizer ? connection_.authorizer : std::make_shared<NoAuthorizer>();
    inputs.auth_url = connection_.auth_url;
    inputs.identity = connection_.identity;
    inputs.repository_id = repository_id.bytes;
    co_return co_await tgrpc::connect_service_client(std::move(holder), tgrpc::ClientDecoration::RepositoryToken,
                                                     std::move(inputs));
  }

  asio::awaitable<TransportResult<NotificationSubscription>> subscribe_stream(tgrpc::ServiceClient& client,
                                                                              const base::Id16& repository_id) {
    base::RetryDelay delay = retry_.subscribe;
    for (uint32_t attempt = 1;; ++attempt) {
      VESK_LOG_DEBUG(kTarget, "Attempt {} to subscribe to repository stream {}", attempt,
                     base::id16_to_hex_string(repository_id));
      // Each attempt takes a new pass, and the stream opens on the channel of the same pass that
      // decorated its metadata.
      const tgrpc::CallPass pass = co_await client.begin_pass();
      tgrpc::OutgoingMetadata metadata;
      const ::grpc::Status decorated = client.decorate(metadata, pass);
      // Starting from the decoration's status sends a refused decoration down the same path as a
      // failed stream: logged, then retried or returned.
      error_set::GrpcStatus failure{static_cast<int32_t>(decorated.error_code()), decorated.error_message()};
      if (decorated.ok()) {
        auto stream = EventStream::open(pass.channel, metadata, repository_id);
        // A stream that fails here is dropped at the end of this block, which ends its call before
        // the wait for the next attempt.
        auto answer = co_await first_answer(*stream);
        if (answer) co_return start_loop(std::move(stream), std::move(*answer), repository_id);
        failure = std::move(answer.error());
      }
      VESK_LOG_DEBUG(kTarget, "Subscription to stream failure: {}", error_set::grpc_status_text(failure));
      // This one code ends the attempts at once, whether it came from the decoration or from the
      // server; other failures go on to the wait.
      if (failure.code == static_cast<int32_t>(error_set::GrpcCode::Unauthenticated)) {
        co_return std::unexpected(
            error_set::transport_internal_from_status(std::move(failure), "not authorized for notifications"));
      }
      const bool again = co_await base::retry_delay_wait(delay);
      if (!again) {
        co_return std::unexpected(error_set::transport_internal_from_status(std::move(failure), "subscribing to stream"));
      }
    }
  }

  // Waits until the server accepts the stream (its headers, or already an event) or ends the call.
  static asio::awaitable<std::expected<std::shared_ptr<Event>, error_set::GrpcStatus>> first_answer(
      EventStream& stream) {
    auto input = co_await stream.next();
    if (!input) co_return std::unexpected(error_set::GrpcStatus{static_cast<int32_t>(error_set::GrpcCode::Unknown), "stream ended"});
    // Even a status with code 0 counts as a failure here, because the call ended before the
    // subscription was accepted.
    if (auto* ended = std::get_if<StreamEnded>(&*input)) co_return std::unexpected(std::move(ended->status));
    if (auto* event = std::get_if<StreamEvent>(&*input)) co_return std::move(event->event);
    // Null is a success: the headers arrived without an event, and the read started by `open` is
    // still pending.
    co_return nullptr;
  }

  NotificationSubscription start_loop(std::unique_ptr<EventStream> stream, std::shared_ptr<Event> first,
                                      const base::Id16& repository_id) {
    VESK_LOG_DEBUG(kTarget, "Subscription to stream successful");
    // The loop and the returned subscription each hold the token, so it stays valid whichever lets
    // go first.
    auto cancel = std::make_shared<SubscriptionCancel>();
    auto task = base::spawn_task(run_event_loop(std::move(stream), std::move(first), repository_id, cancel));
    return NotificationSubscription{std::move(task), std::move(cancel)};
  }

  const NotificationConnection connection_;
  const std::string url_;
  const NotificationRetry retry_;
};

}  // namespace

std::shared_ptr<NotificationClient> GrpcNotificationClientFactory::create(NotificationConnection connection,
                                                                         std::string url) {
  return std::make_shared<GrpcNotificationClient>(std::move(connection), std::move(url), retry_);
}

}  // namespace vesk::notification
