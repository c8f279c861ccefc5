// The owned result of one call as the caller will see it in the final-result event: a code, a
// message and the trace entries, oldest first. record() gives the C view, valid while this lives.
// Not thread-safe for writing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame/owned_text.h"
#include "error_set/trace.h"
#include "error_set/traced_text.h"
#include "vesk/vesk.h"

namespace vesk::api {

struct TraceLine {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::optional<std::string> message;
};

class CallOutcome {
 public:
  static CallOutcome success();
  static CallOutcome failure(int32_t code, std::string_view message, std::vector<TraceLine> trace = {});
  // The result of a failed operation: the code of its kind, its display text and its frames.
  template <class Set>
  static CallOutcome from_error(const error_set::Traced<Set>& error) {
    std::string message;
    error_set::write_display(message, error);
    return failure(error.inner.code(), message, trace_lines(error.trace));
  }
  // Success, or the failure of `result` (a successful result's value is not reported).
  template <class T, class Set>
  static CallOutcome from_result(const std::expected<T, error_set::Traced<Set>>& result) {
    return result ? success() : from_error(result.error());
  }
  static std::vector<TraceLine> trace_lines(const error_set::Trace& trace);

  CallOutcome(CallOutcome&&) noexcept = default;
  CallOutcome& operator=(CallOutcome&&) noexcept = default;

  int32_t code() const { return code_; }
  std::string_view message() const { return message_ ? message_->text() : std::string_view(); }
  // The message followed, per trace entry, by "\n  at " and the entry's position and message.
  std::string failure_text() const;
  // The C form; the pointers stay valid while this object lives.
  VeskCallResult record() const;

 private:
  CallOutcome() = default;

  struct Entry {
    OwnedText file;
    uint32_t line = 0;
    uint32_t column = 0;
    std::optional<OwnedText> message;
  };

  int32_t code_ = 0;
  std::optional<OwnedText> message_;
  std::vector<Entry> entries_;
  std::vector<VeskTraceEntry> c_entries_;
};

}  // namespace vesk::api
