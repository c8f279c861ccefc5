// The display text of a failed result, or the empty text for a success: what a test compares with
// the message a caller would see.
#pragma once

#include <string>

#include "error_set/traced.h"
#include "error_set/traced_text.h"

namespace vesk::revision::testing {

template <class T, class E>
std::string display(const Result<T, E>& result) {
  std::string out;
  if (!result) error_set::write_display(out, result.error());
  return out;
}

}  // namespace vesk::revision::testing
