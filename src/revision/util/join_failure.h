// A join failure of the runtime (a task aborted or ended by an exception) as the engine's error
// object, ready to be the inner error of a traced error. Pure.
#pragma once

#include "base/runtime/spawn.h"
#include "revision/errors/internal_errors.h"

namespace vesk::revision {

// The runtime numbers no tasks, so the failure carries task id 0.
JoinFailure join_failure_of(base::JoinError error);

}  // namespace vesk::revision
