#include "base/log/log.h"

#include <array>
#include <mutex>
#include <shared_mutex>

namespace vesk::base {
namespace {

struct LogState {
  std::shared_mutex lock;
  LogSink sink = nullptr;
  LogLevel threshold = LogLevel::None;
};

// Never destroyed: threads may still log while the process runs its exit handlers.
LogState& log_state() {
  static auto* state = new LogState;
  return *state;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  static constexpr std::array<std::string_view, 6> kNames = {"None", "Trace", "Debug",
                                                             "Info", "Warn",  "Error"};
  auto index = static_cast<uint32_t>(level);
  return kNames[index < kNames.size() ? index : kNames.size() - 1];
}

LogLevel log_level() {
  auto& state = log_state();
  std::shared_lock guard(state.lock);
  return state.threshold;
}

void set_log_level(LogLevel level) {
  auto& state = log_state();
  std::unique_lock guard(state.lock);
  state.threshold = level;
}

void set_log_sink(LogSink sink) {
  auto& state = log_state();
  std::unique_lock guard(state.lock);
  state.sink = sink;
}

void emit_log_record(uint32_t level, std::string_view target, std::string_view message) {
  auto& state = log_state();
  LogSink sink;
  {
    std::shared_lock guard(state.lock);
    sink = state.sink;
  }
  if (sink != nullptr) sink(level, target, message);
}

}  // namespace vesk::base
