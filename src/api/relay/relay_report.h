// How a call tells its caller how it went: the final result that closes the relay and waits for the
// caller, and the error report of an error that has no result record of its own. Both log failures
// at level 5 under `vesk_revision::relay`. Safe from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "api/relay/event_relay.h"
#include "error_set/trace.h"
#include "error_set/traced_text.h"

namespace vesk::api {

inline constexpr std::string_view kRelayLogTarget = "vesk_revision::relay";

// Sends the final-result event, drops the relay's own sender and waits until the callback has seen
// the end event (unless a long-lived holder keeps the relay open). Returns the outcome's code.
asio::awaitable<int32_t> relay_finish(EventRelay& relay, CallOutcome outcome);

// Logs the display text of an error and sends it as an error report with `code`.
void relay_report_error_text(const EventRelay& relay, std::string_view error_text, int32_t code = -1);

// Logs `error` and sends it as an error report with code -1, whatever its kind.
template <class E>
void relay_report_error(const EventRelay& relay, const error_set::Traced<E>& error) {
  std::string text;
  error_set::write_display(text, error);
  relay_report_error_text(relay, text);
}

// The code of the error report of the branch-archive operation, by the position of its error's
// variant in that operation's error type; -1 beyond the table.
int32_t branch_archive_error_code(size_t variant_index);

}  // namespace vesk::api
