// The platform's input/output error as the engine's file-system helpers report it.
#pragma once

#include "base/io_error.h"

namespace vesk::revision {

using base::IoError;
using base::IoResult;

}  // namespace vesk::revision
