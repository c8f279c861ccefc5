/*
 * Builds the owned result of a call and lends it out, as a C record or as plain text. The C trace
 * entries point into text held by the same object, so storage is filled first and pointers are
 * taken afterwards.
 */
#include "api/frame/call_outcome.h"

#include "revision/errors/failure_text.h"

namespace vesk::api {

CallOutcome CallOutcome::success() { return CallOutcome(); }

CallOutcome CallOutcome::failure(int32_t code, std::string_view message, std::vector<TraceLine> trace) {
  CallOutcome outcome;
  outcome.code_ = code;
  outcome.message_.emplace(message);
  for (auto& line : trace) {
    Entry entry{OwnedText(line.file), line.line, line.column, std::nullopt};
    if (line.message) entry.message.emplace(*line.message);
    outcome.entries_.push_back(std::move(entry));
  }
  // A second pass, because growing entries_ moves its elements and could invalidate pointers taken
  // earlier. Moving the whole outcome later is fine: a moved vector hands over its buffer, so the
  // entries stay where they are.
  for (const auto& entry : outcome.entries_) {
    outcome.c_entries_.push_back(VeskTraceEntry{
        entry.file.c_string(), entry.line, entry.column,
        entry.message ? entry.message->c_string() : VeskCString{nullptr, 0}});
  }
  return outcome;
}

std::vector<TraceLine> CallOutcome::trace_lines(const error_set::Trace& trace) {
  std::vector<TraceLine> lines;
  lines.reserve(trace.locations.size());
  for (const auto& frame : trace.locations) {
    TraceLine line{std::string(frame.file), frame.line, frame.column, std::nullopt};
    if (frame.context) line.message.emplace(frame.context.view());
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string CallOutcome::failure_text() const {
  std::vector<revision::TraceEntryView> trace;
  trace.reserve(entries_.size());
  for (const auto& entry : entries_) {
    // A missing message becomes an empty view here, whereas the C entry marks it with a null
    // pointer.
    trace.push_back({entry.file.text(), entry.line, entry.column,
                     entry.message ? entry.message->text() : std::string_view()});
  }
  return revision::call_result_failure_text(message(), trace);
}

VeskCallResult CallOutcome::record() const {
  VeskCallResult result{};
  result.code = code_;
  // Fetched anew for each record; without a message the field keeps its zeroed value.
  if (message_) result.message = message_->c_string();
  // Arrays handed to the caller never have a null data pointer, also when empty.
  static constexpr VeskTraceEntry kNoEntries[1] = {};
  result.trace = c_entries_.empty() ? VeskTraceEntryArray{kNoEntries, 0}
                                    : VeskTraceEntryArray{c_entries_.data(), c_entries_.size()};
  return result;
}

}  // namespace vesk::api
