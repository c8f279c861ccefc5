// Failures that the metadata and dependency operations report as `Internal` whatever their own
// kind, with the step's context as the newest frame.
#pragma once

#include <source_location>
#include <string_view>
#include <utility>

#include "error_set/convert.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class S, class E>
error_set::Traced<S> internal_under(error_set::Traced<E>&& error, std::string_view message,
                                    std::source_location loc = std::source_location::current()) {
  auto boxed = error_set::into_boxed(std::move(error));
  boxed.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)));
  return error_set::wrap_as_internal<S>(std::move(boxed));
}

}  // namespace vesk::revision
