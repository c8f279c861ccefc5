#include "revision/text/libgit2_setup.h"

#include <git2.h>

#include <mutex>

namespace vesk::revision {

void set_up_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace vesk::revision
