/*
 * Sorts a failed state read into errors the load operation can name itself and those it wraps as
 * internal.
 */
#include "api/revision_tree/tree_errors.h"

#include <utility>

#include "error_set/convert.h"

namespace vesk::api {

using error_set::ErrorKind;

error_set::Traced<error_set::TreeLoadError> map_state_error_to_tree_load_error(
    error_set::Traced<error_set::StateError> error, std::source_location where) {
  const ErrorKind kind = error.inner.kind();
  if (kind == ErrorKind::NotFound || kind == ErrorKind::PayloadNotFound || kind == ErrorKind::AddressNotFound) {
    // Rebuilds the value in the load set. The dereference below relies on `TreeLoadError` having a
    // member for all three kinds tested above, so a kind added there needs one too.
    auto member = error_set::TreeLoadError::from_member(std::move(error.inner).take_value());
    return error_set::Traced<error_set::TreeLoadError>{std::move(*member), std::move(error.trace)};
  }
  return error_set::trace_error_with_message<error_set::TreeLoadError>(std::move(error), "State::deserialize", where);
}

}  // namespace vesk::api
