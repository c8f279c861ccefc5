// Results of the state code: values of the `StateError` set, and the `Internal` error made from a
// message that most of its failures are.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class T>
using StateResult = Result<T, error_set::StateError>;

inline error_set::Traced<error_set::StateError> state_error_from_message(
    std::string message, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_owned_text<error_set::StateError>(std::move(message), loc);
}

}  // namespace vesk::revision
