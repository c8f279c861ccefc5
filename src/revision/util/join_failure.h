// A join failure of the runtime (a task aborted or ended by an exception) as the engine's error
// object, ready to be the inner error of a traced error. Pure.
#pragma once

#include "base/runtime/spawn.h"
#include "revision/errors/internal_errors.h"

namespace vesk::revision {

// Carries the task's number and, for a task ended by an exception, the exception's text.
JoinFailure join_failure_of(const base::JoinError& error);

}  // namespace vesk::revision
