// Logged error replacement: a failed step's error is written into the engine's error log (target
// "vesk_revision::error", "{replacement}: {replaced} | {replaced diagnostic}") and the caller gets a
// replacement instead, either an error it prepared or an internal error holding its message text.
// The record goes at error level, or at detail level where the failure is expected and only of
// interest when tracing; nothing is written while the running call has muted its error log.
// Thread-safe.
#pragma once

#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/error_log.h"
#include "error_set/traced.h"
#include "error_set/traced_text.h"

namespace vesk::error_set {

// Writes the record for `replaced` under the replacement's text, when `level` passes and the call
// is not muted.
template <class F>
void log_replaced_error(base::LogLevel level, std::string_view replacement, const Traced<F>& replaced) {
  if (!base::log_level_passes(level) || error_log_muted()) return;
  base::emit_log_record(static_cast<uint32_t>(level), kErrorLogTarget,
                        fmt::format("{}: {} | {}", replacement, traced_to_string(replaced),
                                    traced_debug_string(replaced)));
}

// The step's value, or `replacement` once the failure is logged at `level`.
template <class T, class F, class E>
Result<T, E> replace_error_logged(Result<T, F> step, Traced<E> replacement, base::LogLevel level) {
  if (!step) {
    log_replaced_error(level, traced_to_string(replacement), step.error());
    return std::unexpected(std::move(replacement));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*step);
  }
}

// The step's value, or an internal error of `E` holding `message` (its frame at the caller's
// position) once the failure is logged at `level` under that message.
template <class E, class T, class F>
Result<T, E> replace_error_with_message(Result<T, F> step, std::string_view message, base::LogLevel level,
                                        std::source_location loc = std::source_location::current()) {
  if (step) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*step);
    }
  }
  log_replaced_error(level, message, step.error());
  return std::unexpected(internal_from_text<E>(message, SourcePosition::of(loc)));
}

}  // namespace vesk::error_set
