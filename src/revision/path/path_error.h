// Errors of the path operations, values of the `PathError` set: an input that is refused
// (`InvalidPath`, carrying the refused text) or one that cannot be resolved (`Internal`, whose
// source is a text error saying what could not be done). Each starts with one frame of its maker.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class T>
using PathResult = Result<T, error_set::PathError>;

inline error_set::Traced<error_set::PathError> invalid_path_error(
    std::string path, std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(error_set::PathError(error_set::InvalidPath{std::move(path)}), loc);
}

inline error_set::Traced<error_set::PathError> internal_path_error(
    std::string_view message, std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(
      error_set::PathError(error_set::Internal{error_set::new_string_error(message)}), loc);
}

inline bool is_invalid_path(const error_set::Traced<error_set::PathError>& error) {
  return error.inner.is<error_set::InvalidPath>();
}

}  // namespace vesk::revision
