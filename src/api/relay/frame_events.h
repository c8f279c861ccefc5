// The events that the frame itself produces: the error report (type 1), the final result (type 2)
// and the log record (type 4). Each message owns what its event points to. Pure builders; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/frame/call_outcome.h"
#include "api/relay/event_relay.h"

namespace vesk::api {

inline constexpr uint32_t kErrorReportEvent = 1;
inline constexpr uint32_t kFinalResultEvent = 2;
inline constexpr uint32_t kLogRecordEvent = 4;

RelayMessage error_report_event(int32_t code, std::string_view message);
RelayMessage final_result_event(CallOutcome outcome);
// A log record at `level` with the current time; no target when `target` is none.
RelayMessage log_record_event(uint32_t level, std::optional<std::string_view> target, std::string_view message);

// Milliseconds since the Unix epoch, wall clock.
int64_t now_unix_millis();

}  // namespace vesk::api
