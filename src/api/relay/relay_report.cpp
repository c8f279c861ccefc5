/*
 * Logs a call's failure before sending the matching event through its relay, and maps error
 * positions to report codes.
 */
#include "api/relay/relay_report.h"

#include <array>

#include "api/relay/frame_events.h"
#include "base/log/log.h"

namespace vesk::api {

asio::awaitable<int32_t> relay_finish(EventRelay& relay, CallOutcome outcome) {
  // Read before the outcome is moved into the final event below, because the code is still needed
  // after the wait.
  const int32_t code = outcome.code();
  if (code != 0) VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "{}", outcome.failure_text());
  relay.send(final_result_event(std::move(outcome)));
  co_await relay.close_and_wait();
  co_return code;
}

void relay_report_error_text(const EventRelay& relay, std::string_view error_text, int32_t code) {
  VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "{}", error_text);
  relay.send(error_report_event(code, error_text));
}

int32_t branch_archive_error_code(size_t variant_index) {
  // Position 10 gives 3 and position 14 gives 26; position 22 is past the last entry and gives -1.
  static constexpr std::array<int32_t, 22> kCodes = {101, 102, -1, -1, -1, 1,  -1, 101, 101, 101, 3,
                                                     101, 101, -1, 26, 1,  1,  -1, 2,   4,   103, 5};
  return variant_index < kCodes.size() ? kCodes[variant_index] : -1;
}

}  // namespace vesk::api
