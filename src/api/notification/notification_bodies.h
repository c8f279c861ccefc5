// The bodies of the notification operations: subscribing the call's repository to its server's
// notification stream and unsubscribing it. A subscription outlives its call: it keeps the
// subscribing call's relay open, so the caller's callback hears the server's events until the
// repository is unsubscribed (or the library shuts down), and then receives that call's end event.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> notification_subscribe(OperationCall& call, const VeskNotificationSubscribeArgs& args);
asio::awaitable<CallOutcome> notification_unsubscribe(OperationCall& call, const VeskNotificationUnsubscribeArgs& args);

// Ends every subscription of the process and waits for their event loops (library shutdown).
asio::awaitable<void> end_notification_subscriptions();
// True while some repository is subscribed.
bool notification_subscriptions_active();

}  // namespace vesk::api
