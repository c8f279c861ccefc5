// The library's log sink and its configuration. Each record of level 2 or above becomes one line
// "[time] [call id or -] [level] [target] message" for the log file (written by the "log-writer"
// thread, so emitters never touch the file), and, when emitted inside an operation, a type 4 event
// to that operation's caller. Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vesk/log.h"

namespace vesk::api {

// Installs the sink and the threshold 2; with `enabled`, also starts the file logging, once per
// process (later calls cannot move the log file).
void configure_logging(const VeskLogConfig* config);

// The sink: a log line when file logging runs, and an event for the running call, if any.
void write_log_line_and_event(uint32_t level, std::string_view target, std::string_view message);

// One log line without its newline: the RFC 3339 UTC time with milliseconds, the call id (or "-"),
// the level name and the target, each in square brackets and followed by a blank, then the message.
std::string format_log_line(int64_t unix_millis, std::string_view call_id, uint32_t level, std::string_view target,
                            std::string_view message);

// "logs" in the per-user local data directory; empty when the platform gives none.
std::string default_log_directory();

}  // namespace vesk::api
