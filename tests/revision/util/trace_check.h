// What the engine tests ask of a failure's trace: whether, and how often, a frame carries a message.
#pragma once

#include <cstddef>
#include <string_view>

#include "error_set/traced.h"

namespace vesk::revision::testing {

template <class E>
size_t trace_count(const error_set::Traced<E>& error, std::string_view message) {
  size_t count = 0;
  for (const auto& frame : error.trace.locations) {
    if (frame.context && frame.context.view() == message) ++count;
  }
  return count;
}

template <class E>
bool trace_has(const error_set::Traced<E>& error, std::string_view message) {
  return trace_count(error, message) != 0;
}

}  // namespace vesk::revision::testing
