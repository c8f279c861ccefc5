/*
 * Builds branch failures from a text, an id, a transport failure or a key-value store failure,
 * keeping no state between calls.
 */
#include "revision/branch/branch_errors.h"

#include <string>
#include <utility>

#include "revision/errors/internal_errors.h"

namespace vesk::revision {

using error_set::BranchError;

BranchFailure branch_not_found(std::string_view text, std::source_location loc) {
  return error_set::new_traced<BranchError>(error_set::BranchNotFound{std::string(text)}, loc);
}

BranchFailure branch_id_not_found(const base::Id16& branch, std::source_location loc) {
  return error_set::new_traced<BranchError>(error_set::BranchNotFound{base::id16_to_hex_string(branch)}, loc);
}

BranchFailure internal_error_with_message(error_set::Traced<error_set::TransportError> error,
                                          std::string_view message) {
  return detail::engine_internal<BranchError>(error_set::to_shared_error(std::move(error)),
                                              error_set::SharedText::copy(message));
}

BranchFailure mutable_store_failure(error_set::Traced<error_set::LocalStoreError> error, std::string_view message,
                                    std::source_location loc) {
  // Taken before `error` is moved into one of the two returns, since it decides which one runs.
  const bool internal = error.inner.kind() == error_set::ErrorKind::Internal;
  // `loc` defaults to the line that called this function. An `Internal` leaves here with this one
  // frame added; other kinds go on to `forward_failure` with the same `message` and `loc`.
  error.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)));
  if (internal) return error_set::convert_into<BranchError>(std::move(error));
  return error_set::forward_failure<BranchError>(std::move(error), message, loc);
}

}  // namespace vesk::revision
