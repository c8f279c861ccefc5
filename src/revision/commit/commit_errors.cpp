/*
 * Builds the commit's `Internal` failures from a text or from a task's join error.
 */
#include "revision/commit/commit_errors.h"

#include "revision/errors/internal_errors.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {

CommitTraced commit_internal(std::string text, std::source_location loc) {
  CommitTraced error = internal_error_from_string<error_set::CommitError>(std::move(text));
  // The defaulted `loc` is evaluated at the call site, so the frame names the caller's line, not
  // this one.
  error.trace.push(error_set::TraceFrame::at(loc));
  return error;
}

CommitTraced commit_join_failure(const base::JoinError& error, std::string_view message) {
  return internal_error_from_join_failure<error_set::CommitError>(join_failure_of(error), message);
}

}  // namespace vesk::revision
