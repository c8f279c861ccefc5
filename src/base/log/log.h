// The process-wide logging point: a threshold and a sink behind a reader-writer lock. Call sites test
// the threshold before formatting, so records below it cost one read and no allocation. Every function
// is safe from any thread; the sink runs outside the lock and may be entered by several threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "base/log/log_level.h"

namespace vesk::base {

// Receives one record: its level, target (module path) and message, borrowed for the call only.
using LogSink = void (*)(uint32_t level, std::string_view target, std::string_view message);

LogLevel log_level();
void set_log_level(LogLevel level);
// Installs `sink`, replacing any earlier one; null removes it.
void set_log_sink(LogSink sink);
// Hands the record to the installed sink; without a sink the record is dropped. Ignores the threshold.
void emit_log_record(uint32_t level, std::string_view target, std::string_view message);

// True when a record of `level` passes the threshold (threshold <= level).
inline bool log_level_passes(LogLevel level) { return log_level() <= level; }

}  // namespace vesk::base

// Logs a record with a "{}" template; the arguments are evaluated and formatted only when it passes.
#define VESK_LOG_AT(level, target, ...)                                                       \
  do {                                                                                         \
    if (::vesk::base::log_level_passes(level)) {                                               \
      ::vesk::base::emit_log_record(static_cast<uint32_t>(level), (target),                    \
                                    ::fmt::format(__VA_ARGS__));                               \
    }                                                                                          \
  } while (0)

#define VESK_LOG_DEBUG(target, ...) VESK_LOG_AT(::vesk::base::LogLevel::Debug, target, __VA_ARGS__)
#define VESK_LOG_INFO(target, ...) VESK_LOG_AT(::vesk::base::LogLevel::Info, target, __VA_ARGS__)
#define VESK_LOG_WARN(target, ...) VESK_LOG_AT(::vesk::base::LogLevel::Warn, target, __VA_ARGS__)
#define VESK_LOG_ERROR(target, ...) VESK_LOG_AT(::vesk::base::LogLevel::Error, target, __VA_ARGS__)
