// A tracked byte vector of a given size whose bytes are not written first: the buffer of a read or
// a decoder that then overwrites it whole, so that each byte is written once. Its holder hands it on
// only after checking that every byte was written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/growvec/tracked_allocator.h"

namespace vesk::base {

TrackedVector<uint8_t> unfilled_bytes(size_t size);

}  // namespace vesk::base
