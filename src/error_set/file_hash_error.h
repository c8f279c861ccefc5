// The error set of the file hash operation: a refused path, or a failure while hashing.
#pragma once

#include "error_set/error_set.h"

namespace vesk::error_set {

VESK_ERROR_SET(FileHashError, InvalidArguments, Internal)

}  // namespace vesk::error_set
