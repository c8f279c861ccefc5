/*
 * Binds the header's internal-error templates to the staging error set, so callers need not name
 * that set.
 */
#include "revision/errors/internal_errors.h"

namespace vesk::revision {

error_set::Traced<error_set::StageError> stage_internal_error_with_message(
    error_set::SharedError error, std::string_view message) {
  // The text is copied into the error, so the caller's view may end before the error does.
  return detail::engine_internal<error_set::StageError>(std::move(error),
                                                        error_set::SharedText::copy(message));
}

error_set::Traced<error_set::StageError> stage_internal_error_from_text(std::string_view text) {
  return internal_error_from_text<error_set::StageError>(text);
}

error_set::Traced<error_set::StageError> stage_internal_error_from_string(std::string text) {
  return internal_error_from_string<error_set::StageError>(std::move(text));
}

}  // namespace vesk::revision
