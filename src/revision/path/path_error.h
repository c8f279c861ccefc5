// Errors of the path operations: an input that is refused (`InvalidPath`, carrying the refused
// text) or one that cannot be resolved (`Internal`, carrying a message). Plain values.
#pragma once

#include <string>
#include <utility>

#include "error_set/traced.h"

namespace vesk::revision {

enum class PathErrorKind { InvalidPath, Internal };

struct PathError {
  PathErrorKind kind;
  // InvalidPath: the refused path text. Internal: the message saying what could not be done.
  std::string text;
};

template <class T>
using PathResult = Result<T, PathError>;

inline error_set::Traced<PathError> invalid_path_error(
    std::string path, std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(PathError{PathErrorKind::InvalidPath, std::move(path)}, loc);
}

inline error_set::Traced<PathError> internal_path_error(
    std::string message, std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(PathError{PathErrorKind::Internal, std::move(message)}, loc);
}

}  // namespace vesk::revision
