// The sanitizers' settings of every test executable, however it is started: the suppression files,
// which name only third-party code. Options in the environment (LSAN_OPTIONS, TSAN_OPTIONS) still
// override these. The sanitizers ask while the program is being loaded, before the C library may be
// called, so the texts are joined by hand into static buffers.
#include <cstddef>

#include "support/source_dir.h"

namespace {

constexpr size_t kOptionsSize = 4096;

// `before`, the source directory and `after`, cut to the buffer.
const char* joined(char (&buffer)[kOptionsSize], const char* before, const char* after) {
  size_t at = 0;
  for (const char* part : {before, vesk_test::source_dir(), after}) {
    for (; *part != '\0' && at + 1 < kOptionsSize; ++part) buffer[at++] = *part;
  }
  buffer[at] = '\0';
  return buffer;
}

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  static char options[kOptionsSize];
  return joined(options, "suppressions=", "/tests/sanitizer/lsan.supp:print_suppressions=0");
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  static char options[kOptionsSize];
  return joined(options, "halt_on_error=1:second_deadlock_stack=1:suppressions=", "/tests/sanitizer/tsan.supp");
}
