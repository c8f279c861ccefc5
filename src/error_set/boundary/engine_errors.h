// Constructors of engine errors whose trace starts at the declaration of their set rather than at
// the caller: the dirty-file scan's input/output failures and the fixed working-directory error.
// Each returns a fresh value with one frame; all are thread-safe.
#pragma once

#include <string_view>
#include <system_error>

#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::error_set {

// `Internal` of the dirty-file scan over an input/output error, the frame carrying `message`.
Traced<FileDirtyError> new_internal_with_message(std::error_code error, std::string_view message);

// The working directory of the process cannot be had: "failed to get current working directory".
Traced<PathError> new_cwd_unavailable_error();

}  // namespace vesk::error_set
