// The sanitizers' settings of every test executable, however it is started: the suppression files,
// which name only third-party code. Options in the environment (LSAN_OPTIONS, TSAN_OPTIONS) still
// override these. The sanitizers ask while the program is being loaded, before the C library may be
// called, so the texts are joined by hand into static buffers.
#include <cstddef>

#include "support/source_dir.h"

namespace {

constexpr size_t kOptionsSize = 4096;

// The sanitizers' own checks are not set up yet when these run, so they are built without them
// and call nothing that is built with them but the source directory's accessor, which reads no memory.
#define VESK_UNCHECKED __attribute__((no_sanitize("address", "undefined", "thread")))

VESK_UNCHECKED size_t append(char (&buffer)[kOptionsSize], size_t at, const char* part) {
  for (; *part != '\0' && at + 1 < kOptionsSize; ++part) buffer[at++] = *part;
  buffer[at] = '\0';
  return at;
}

// `before`, the source directory and `after`, cut to the buffer.
VESK_UNCHECKED const char* joined(char (&buffer)[kOptionsSize], const char* before, const char* after) {
  size_t at = append(buffer, 0, before);
  at = append(buffer, at, vesk_test::source_dir());
  append(buffer, at, after);
  return buffer;
}

}  // namespace

extern "C" __attribute__((visibility("default"), used)) VESK_UNCHECKED const char* __lsan_default_options() {
  static char options[kOptionsSize];
  return joined(options, "suppressions=", "/tests/sanitizer/lsan.supp:print_suppressions=0");
}

extern "C" __attribute__((visibility("default"), used)) VESK_UNCHECKED const char* __tsan_default_options() {
  static char options[kOptionsSize];
  return joined(options, "halt_on_error=1:second_deadlock_stack=1:suppressions=", "/tests/sanitizer/tsan.supp");
}
