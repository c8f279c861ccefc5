// The failure text of an operation's result: its message followed by one "at" line per trace entry,
// as the final step of every operation logs it when the result code is not 0. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::revision {

struct TraceEntryView {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string_view message;  // empty when the frame has none
};

// "message\n  at file:line - context" for entries with a message, "\n  at file:line:column" else.
std::string call_result_failure_text(std::string_view message, std::span<const TraceEntryView> trace);

}  // namespace vesk::revision
