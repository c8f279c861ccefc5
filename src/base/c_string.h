// NUL-terminated copies of texts for records handed to the host: a VeskStringView that owns a block
// of exactly length + 1 bytes from tracked_alloc (alignment 1), released by free_owned_c_string.
// An absent text is {null, 0}; an empty one a non-null pointer to a single 0 byte. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/common.h"

namespace vesk::base {

VeskStringView to_c_string(std::string_view text);
// Copies a present text, then releases the source; {null, 0} for an absent one.
VeskStringView optional_string_into_c_string(std::optional<std::string> text);
// Gives the block of a copy back (when there is one) and leaves {null, 0}.
void free_owned_c_string(VeskStringView& view);

}  // namespace vesk::base
