/*
 * Reports a bad index on stderr and aborts; an insertion index may equal the length, an element
 * index may not.
 */
#include "base/growvec/grow_vec.h"

namespace vesk::base {

void grow_vec_index_failure(const char* what, size_t index, size_t len) {
  const char* bound = std::strcmp(what, "index") == 0 ? "<" : "<=";
  std::fprintf(stderr, "%s (is %zu) should be %s len (is %zu)\n", what, index, bound, len);
  std::abort();
}

}  // namespace vesk::base
