// The C result of an operation: its outcome turned into a result code (fixed per kind: 0 success,
// -1 `Internal`), a message (the display text of the error value) and one trace entry per frame,
// oldest first. The record owns copies of every text, made from the global allocator, so it
// outlives the error value; it is released once with `release_call_result`. Records are plain data
// handed on by move; building one only reads the error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error_set/sets.h"
#include "error_set/trace.h"
#include "error_set/traced_text.h"

namespace vesk::error_set {

// A text handed to the caller: `len` bytes at `ptr` and a NUL after them; an absent text is null, 0.
struct CText {
  const char* ptr = nullptr;
  uint64_t len = 0;
};

// One frame as the caller sees it (40 bytes).
struct CTraceEntry {
  CText file;
  uint32_t line = 0;
  uint32_t column = 0;
  CText message;  // absent when the frame has no context message
};

struct CTraceEntries {
  const CTraceEntry* data = nullptr;
  size_t len = 0;
};

// The record of the final-result event (40 bytes); all zero for a success.
struct CallResult {
  int32_t code = 0;
  uint32_t padding0 = 0;
  CText message;
  CTraceEntries trace;
};

static_assert(sizeof(CText) == 16 && sizeof(CTraceEntry) == 40 && sizeof(CallResult) == 40);
static_assert(offsetof(CTraceEntry, line) == 16 && offsetof(CTraceEntry, message) == 24);
static_assert(offsetof(CallResult, message) == 8 && offsetof(CallResult, trace) == 24);

// A new NUL-terminated copy of `text`; interior NUL bytes are copied like any other.
CText copy_to_c_text(std::string_view text);
CTraceEntry trace_frame_to_c_entry(const TraceFrame& frame);

// The record for an error with `code`, `message` (moved in, copied once) and the entries of `frames`.
CallResult make_call_result(int32_t code, std::string message, std::span<const TraceFrame> frames);

// Frees every copy the record owns and leaves it all zero; a second release does nothing.
void release_call_result(CallResult& result);

// A value of an operation's error set with the frames to report (normally its own, `trace_of`).
// Values of `StateError` never reach the caller: they are converted into the caller's set first.
template <ErrorSetType S>
requires(!std::same_as<S, StateError>) CallResult
    error_to_call_result(const Traced<S>& error, std::span<const TraceFrame> frames) {
  std::string message;
  write_display(message, error);
  return make_call_result(error.inner.code(), std::move(message), frames);
}

template <ErrorSetType S>
requires(!std::same_as<S, StateError>) CallResult error_to_call_result(const Traced<S>& error) {
  return error_to_call_result(error, std::span<const TraceFrame>(trace_of(error).locations));
}

// The operation's outcome: a success gives the all-zero record; an error is converted and then
// released with the outcome.
template <class T, ErrorSetType S>
requires(!std::same_as<S, StateError>) CallResult
    outcome_to_call_result(std::expected<T, Traced<S>>&& outcome) {
  if (outcome) return CallResult{};
  const std::expected<T, Traced<S>> released = std::move(outcome);
  return error_to_call_result(released.error());
}

}  // namespace vesk::error_set
