// Levels of log records, stored as an unsigned 32-bit value. The display name of a level is fixed
// and ignores any width or fill the format asks for. Immutable; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace vesk::base {

enum class LogLevel : uint32_t {
  None = 0,
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
};

// "None", "Trace", "Debug", "Info", "Warn" or "Error"; values above 5 display as "Error".
std::string_view log_level_name(LogLevel level);

}  // namespace vesk::base

template <>
struct fmt::formatter<vesk::base::LogLevel> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Context>
  auto format(vesk::base::LogLevel level, Context& ctx) const {
    std::string_view name = vesk::base::log_level_name(level);
    auto out = ctx.out();
    for (char c : name) *out++ = c;
    return out;
  }
};
