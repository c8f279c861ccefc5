/*
 * Turns a runtime join error into a JoinFailure and appends its display or debug text, the debug
 * form wrapping the display text.
 */
#include "error_set/join_failure.h"

#include <fmt/core.h>

#include "base/runtime/spawn.h"

namespace vesk::error_set {

void JoinFailure::write_display(std::string& out) const {
  // Checked first, so a cancelled task's message is never printed, even if it has one.
  if (kind_ == Kind::Cancelled) {
    out += fmt::format("task {} was cancelled", task_id_);
  } else if (message_.empty()) {
    out += fmt::format("task {} panicked", task_id_);
  } else {
    out += fmt::format("task {} panicked with message {}", task_id_, message_);
  }
}

void JoinFailure::write_debug(std::string& out) const {
  out += "JoinError(";
  write_display(out);
  out += ")";
}

JoinFailure join_failure_of(const base::JoinError& error) {
  const auto kind =
      error.kind == base::JoinError::Kind::Aborted ? JoinFailure::Kind::Cancelled : JoinFailure::Kind::Panicked;
  return JoinFailure(error.task_id, kind, error.message);
}

}  // namespace vesk::error_set
