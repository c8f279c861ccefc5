// Errors of the link operations, values of the `LinkError` set. The refusals of the link checks have
// no kind of their own: they are `Internal` errors carrying a fixed text, so the caller sees code -1
// with that text.
#pragma once

#include <source_location>
#include <string>
#include <utility>

#include "error_set/convert.h"
#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class T>
using LinkResult = Result<T, error_set::LinkError>;

// `Internal` with a string error holding `message` and one frame, without message, at this
// constructor.
error_set::Traced<error_set::LinkError> link_internal_error(std::string message);

// `error` in the link set with one more frame, without a message, at the caller's position.
template <class E>
error_set::Traced<error_set::LinkError> into_link_error(
    error_set::Traced<E> error, std::source_location where = std::source_location::current()) {
  auto converted = error_set::convert_into<error_set::LinkError>(std::move(error));
  converted.trace.push(error_set::TraceFrame::at(where));
  return converted;
}

}  // namespace vesk::revision
