/*
 * Maps a format version to fixed text with a switch, and prints any number it doesn't list in
 * decimal.
 */
#include "storage/local/mutable_store_version_debug.h"

namespace vesk::storage {

std::string mutable_store_version_text(uint32_t version) {
  switch (version) {
    case 1:
      return "Initial";
    case 2:
      return "TypedItems";
    case 3:
      return "LazyFanOut";
    default:
      return std::to_string(version);
  }
}

}  // namespace vesk::storage
