/*
 * Renders a fragment header as one line of debug text by feeding its three numbers to a
 * DebugRecord; the string-returning form wraps the appending one.
 */
#include "storage/fragment/fragment_debug.h"

#include "error_set/debug_record.h"

namespace vesk::storage {

void append_fragment_debug(std::string& out, const Fragment& header) {
  error_set::DebugRecord(out, "Fragment")
      .number("flags", header.flags)
      .number("size_payload", header.size_payload)
      .number("size_content", header.size_content)
      .finish();
}

std::string fragment_debug_text(const Fragment& header) {
  std::string out;
  append_fragment_debug(out, header);
  return out;
}

}  // namespace vesk::storage
