/*
 * Appends a mode's debug text to the caller's string, keeping what it holds.
 */
#include "storage/compress/compression_mode_debug.h"

#include <fmt/format.h>

namespace vesk::storage {

void append_compression_mode_debug(std::string& out, CompressionMode mode) {
  // The number is printed unchecked, so values without an enumerator work too.
  fmt::format_to(std::back_inserter(out), "CompressionMode({})", static_cast<uint32_t>(mode));
}

}  // namespace vesk::storage
