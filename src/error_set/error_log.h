// The engine's error log: an error value is written into the log (level error, target
// "vesk_revision::error", its display text) as it passes on its way up, and a failed operating-system
// step is logged as its error is replaced, unless the running call has muted its error log. Errors
// know nothing of calls, so the layer that runs calls installs the question "is the running call's
// error log muted?" once. Thread-safe.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/log/log.h"
#include "error_set/error_object.h"
#include "error_set/sets.h"
#include "error_set/trace.h"
#include "error_set/traced.h"
#include "error_set/traced_text.h"

namespace vesk::error_set {

inline constexpr std::string_view kErrorLogTarget = "vesk_revision::error";

// Answers whether the running call has muted its error log.
using ErrorLogMutedQuery = bool (*)();

// Installs the question; until one is installed (and for a null one) nothing is muted.
void set_error_log_muted_query(ErrorLogMutedQuery query);
bool error_log_muted();

// Writes the error's display text as one error record unless muted; returns the error unchanged.
template <class E>
Traced<E> log_error(Traced<E> error) {
  if (base::log_level_passes(base::LogLevel::Error) && !error_log_muted()) {
    base::emit_log_record(static_cast<uint32_t>(base::LogLevel::Error), kErrorLogTarget, traced_to_string(error));
  }
  return error;
}

// The realisation path's step: logs the error as `log_error` does and hands it on unchanged.
Traced<RealizeError> log_and_convert_revision_error(Traced<RealizeError> error);

// Writes, unless muted, one error record "{prepared}: {system error} | {system error debug}".
void log_replaced_system_error(std::string_view prepared_text, const ErrorObject& system_error);
void log_replaced_system_error(std::string_view prepared_text, const SharedError& system_error);
void log_replaced_system_error(std::string_view prepared_text, std::error_code system_error);

// Puts the caller's prepared error in place of an operating-system step's failure (an error object,
// shared or not, or an error number): the step's value on success (the prepared error is dropped),
// else the prepared error, after logging both as `log_replaced_system_error` does. The system's error
// reaches only the log, never the caller.
template <class T, class SystemError, class E>
Result<T, E> log_and_return_error(std::expected<T, SystemError> step, Traced<E> prepared) {
  if (!step) {
    log_replaced_system_error(traced_to_string(prepared), step.error());
    return std::unexpected(std::move(prepared));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*step);
  }
}

// The same with the prepared error made by `make_prepared` only once the step has failed, for a step
// on a call's common path: one that succeeds then builds no error text and trace to drop.
template <class T, class SystemError, std::invocable MakePrepared>
auto log_and_return_error(std::expected<T, SystemError> step, MakePrepared make_prepared)
    -> Result<T, decltype(make_prepared().inner)> {
  if (!step) return log_and_return_error(std::move(step), make_prepared());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*step);
  }
}

}  // namespace vesk::error_set
