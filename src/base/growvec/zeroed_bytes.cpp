/*
 * Builds the vector from a count and a zero fill value.
 */
#include "base/growvec/zeroed_bytes.h"

namespace vesk::base {

TrackedVector<uint8_t> zeroed_bytes(size_t size) { return TrackedVector<uint8_t>(size, 0); }

}  // namespace vesk::base
