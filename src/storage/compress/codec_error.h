// The error set of the fragment codecs: a codec this build lacks (NotSupported) or any other failure
// (Internal). Values are owned by one task at a time.
#pragma once

#include <string>

#include "error_set/traced.h"

namespace vesk::storage {

struct CodecError {
  enum class Kind { NotSupported, Internal };
  Kind kind = Kind::Internal;
  std::string message;
};

template <class T>
using CodecResult = Result<T, CodecError>;

}  // namespace vesk::storage
