// Named points on the write paths of the local stores where a test can stop the process (or fail the
// step) to prove that every crash leaves files the next opening can recover. Without a hook installed
// a point costs one relaxed atomic load. The hook is process-wide and must be set before stores run.
#pragma once

#include <string_view>

namespace vesk::storage {

// `what` names the file or phase ("bucket", "level", "commit"), `step` the point within it.
// Returns true when the step must fail as if its system call had failed.
using FaultHook = bool (*)(std::string_view what, std::string_view step);

void set_fault_hook(FaultHook hook);

// Asks the installed hook about a point; false without a hook.
bool fault_at(std::string_view what, std::string_view step);

}  // namespace vesk::storage
