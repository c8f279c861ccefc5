// Debug text of the 16-byte fragment header: "Fragment { flags: 3, size_payload: 10,
// size_content: 20 }", the flags as a plain number. Pure functions of the header; safe on any thread.
#pragma once

#include <string>

#include "storage/fragment/fragment.h"

namespace vesk::storage {

void append_fragment_debug(std::string& out, const Fragment& header);
std::string fragment_debug_text(const Fragment& header);

}  // namespace vesk::storage
