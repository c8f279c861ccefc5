// How a call tells its caller how it went: the final result that closes the relay and waits for the
// caller, and the error report of an error that has no result record of its own. Both log failures
// at level 5 under `vesk_revision::relay`. Safe from any task.
#pragma once

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "api/relay/event_relay.h"

namespace vesk::api {

inline constexpr std::string_view kRelayLogTarget = "vesk_revision::relay";

// Sends the final-result event, drops the relay's own sender and waits until the callback has seen
// the end event (unless a long-lived holder keeps the relay open). Returns the outcome's code.
asio::awaitable<int32_t> relay_finish(EventRelay& relay, CallOutcome outcome);

// Logs `error_text` and sends it as an error report with code -1.
void relay_report_error(const EventRelay& relay, std::string_view error_text);

}  // namespace vesk::api
