/*
 * Writes the debug records around a command and times it with the steady clock, which changes to
 * the system time do not disturb.
 */
#include "api/frame/command_log.h"

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/version.h"

namespace vesk::api {

// The log keeps only a view of command, so that text must outlive it.
CommandLog CommandLog::start(std::string_view command, const std::function<std::string()>& describe_arguments) {
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kCommandLogTarget, "Executing command: {} {}", command, base::version_text());
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kCommandLogTarget, "Command arguments: {}", describe_arguments());
  // Taken after the arguments are described, so that work is not timed.
  return CommandLog(command, std::chrono::steady_clock::now());
}

void CommandLog::finish() const {
  if (!base::log_level_passes(base::LogLevel::Debug)) return;
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  VESK_LOG_AT(::vesk::base::LogLevel::Debug, kCommandLogTarget, "Finished command: {} ({}s)", command_,
                 format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
}

// For 1,234,567,890 ns, whole is 1 s and nanos 234,567,890, which prints "1.23"; a negative time
// prints "0.00".
std::string CommandLog::format_elapsed(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - whole;
  const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  return fmt::format("{:.2f}", seconds);
}

}  // namespace vesk::api
