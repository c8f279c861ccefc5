// A quick look at a leaf before zstd's slower levels run on it: content such as compressed or
// encrypted data, which no level brings below 95 % of its size, costs those levels ten times what
// zstd's fastest level takes to show it, and its answer would be thrown away. Safe on any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::storage {

// Whether `source` looks like content zstd at `level` cannot bring below 95 % of its size: its bytes,
// sampled, look random, and a fast pass of zstd that looks for matches as short as the level's, run
// on all of it with `scratch` for its output, saves nothing. A guess, near the bar: a leaf the level
// would bring to 90-95 % may be refused as well. Only a level from 4 up is looked at, and only a leaf
// of 16 KiB or more; for anything else, and whenever zstd fails otherwise, the answer is false.
// `scratch` holds at least the leaf's size less one byte; what is left in it is undefined.
bool shows_incompressible(int level, std::span<const uint8_t> source, std::span<uint8_t> scratch);

}  // namespace vesk::storage
