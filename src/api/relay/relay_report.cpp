#include "api/relay/relay_report.h"

#include "api/relay/frame_events.h"
#include "base/log/log.h"

namespace vesk::api {

asio::awaitable<int32_t> relay_finish(EventRelay& relay, CallOutcome outcome) {
  const int32_t code = outcome.code();
  if (code != 0) VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "{}", outcome.failure_text());
  relay.send(final_result_event(std::move(outcome)));
  co_await relay.close_and_wait();
  co_return code;
}

void relay_report_error(const EventRelay& relay, std::string_view error_text) {
  VESK_LOG_AT(::vesk::base::LogLevel::Error, kRelayLogTarget, "{}", error_text);
  relay.send(error_report_event(-1, error_text));
}

}  // namespace vesk::api
