/*
 * Builds the error from an owned message; source_location::current() sits in the body, so the
 * frame names this function.
 */
#include "revision/link/link_errors.h"

#include <source_location>
#include <utility>

#include "error_set/convert.h"

namespace vesk::revision {

error_set::Traced<error_set::LinkError> link_internal_error(std::string message) {
  return error_set::internal_from_owned_text<error_set::LinkError>(
      std::move(message), error_set::SourcePosition::of(std::source_location::current()));
}

}  // namespace vesk::revision
