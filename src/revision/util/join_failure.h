// A join failure of the runtime (a task aborted or ended by an exception) as the engine's error
// object, ready to be the inner error of a traced error. Pure.
#pragma once

#include "base/runtime/spawn.h"
#include "error_set/join_failure.h"
#include "revision/errors/internal_errors.h"

namespace vesk::revision {

using error_set::join_failure_of;

}  // namespace vesk::revision
