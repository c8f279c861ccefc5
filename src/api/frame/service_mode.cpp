#include "api/frame/service_mode.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "api/relay/frame_events.h"
#include "api/relay/relay_report.h"
#include "base/log/log_level.h"
#include "base/utf8.h"
#include "error_set/convert.h"
#include "error_set/sets.h"

namespace vesk::api {
namespace {

constexpr std::string_view kNoTransport = "OS doesn't support IPC";

}  // namespace

bool service_mode_requested() {
  const char* value = std::getenv("VESK_USE_SERVICE");
  return value != nullptr && *value != '\0' && base::is_valid_utf8(value);
}

asio::awaitable<int32_t> run_service_path(std::optional<CallbackBox> callback) {
  EventRelay relay = EventRelay::create(std::move(callback));
  const std::string report = std::string("Failed to send command to Vesk service because: ") + std::string(kNoTransport);
  relay.send(log_record_event(static_cast<uint32_t>(base::LogLevel::Error), std::nullopt, report));
  relay_report_error(relay, error_set::internal_from_text<error_set::CallError>(kNoTransport));
  co_await relay.close_and_wait();
  co_return 1;
}

}  // namespace vesk::api
