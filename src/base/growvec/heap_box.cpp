/*
 * Writes a fixed message to stderr and aborts, so it never returns.
 */
#include "base/growvec/heap_box.h"

#include <cstdio>
#include <cstdlib>

namespace vesk::base {

void heap_item_allocation_failed() {
  std::fputs("Unable to allocate memory for heap boxed item\n", stderr);
  std::abort();
}

}  // namespace vesk::base
