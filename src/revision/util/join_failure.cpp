/*
 * Converts the runtime's join error into a JoinFailure with the same task id and message.
 */
#include "revision/util/join_failure.h"

namespace vesk::revision {

JoinFailure join_failure_of(const base::JoinError& error) {
  // Any kind but Aborted becomes Panicked.
  const auto kind =
      error.kind == base::JoinError::Kind::Aborted ? JoinFailure::Kind::Cancelled : JoinFailure::Kind::Panicked;
  return JoinFailure(error.task_id, kind, error.message);
}

}  // namespace vesk::revision
