/*
 * Builds the text in one pass, keeping trace order; an empty trace leaves the message alone, and
 * an entry with its own message shows no column.
 */
#include "revision/errors/failure_text.h"

#include <fmt/core.h>

namespace vesk::revision {

std::string call_result_failure_text(std::string_view message, std::span<const TraceEntryView> trace) {
  std::string text(message);
  for (const TraceEntryView& entry : trace) {
    if (entry.message.empty()) {
      text += fmt::format("\n  at {}:{}:{}", entry.file, entry.line, entry.column);
    } else {
      text += fmt::format("\n  at {}:{} - {}", entry.file, entry.line, entry.message);
    }
  }
  return text;
}

}  // namespace vesk::revision
