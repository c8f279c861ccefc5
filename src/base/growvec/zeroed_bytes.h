// A tracked byte vector of a given size, every byte zero: the starting point of a fixed-size block
// that is then written in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/growvec/tracked_allocator.h"

namespace vesk::base {

// Out of line on purpose: a vector with an allocator of its own constructs its elements one by
// one, and inlined into a caller that loop would run the caller's per-block instrumentation once
// per byte.
TrackedVector<uint8_t> zeroed_bytes(size_t size);

}  // namespace vesk::base
