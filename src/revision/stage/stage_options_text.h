// The debug text of staging options, as the staging log lines show them: the case-change rule by
// name, the flags by their node-flag names, the file id as 32 hexadecimal digits when one is given.
// Pure; thread-safe.
#pragma once

#include <string>

#include "revision/stage/stage_records.h"

namespace vesk::revision {

std::string stage_options_debug_text(const StageOptions& options);

}  // namespace vesk::revision
