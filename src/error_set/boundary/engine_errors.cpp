#include "error_set/boundary/engine_errors.h"

#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"

namespace vesk::error_set {

Traced<FileDirtyError> new_internal_with_message(std::error_code error, std::string_view message) {
  return trace_error_with_message<FileDirtyError>(error, message, kFileDirtyErrorPosition);
}

Traced<PathError> new_cwd_unavailable_error() {
  return internal_from_text<PathError>("failed to get current working directory", kCwdUnavailablePosition);
}

}  // namespace vesk::error_set
