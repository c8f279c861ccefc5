// The sanitizers' settings of every test executable, however it is started: the suppression files,
// which name only third-party code. Options in the environment (LSAN_OPTIONS, TSAN_OPTIONS) still
// override these. The sanitizers ask before the program runs, so the texts are formatted into static
// buffers without allocating.
#include <cstddef>
#include <cstdio>

#include "support/source_dir.h"

namespace {

const char* with_source_dir(char* buffer, size_t size, const char* format) {
  std::snprintf(buffer, size, format, vesk_test::source_dir());
  return buffer;
}

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  static char options[4096];
  return with_source_dir(options, sizeof options, "suppressions=%s/tests/sanitizer/lsan.supp:print_suppressions=0");
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  static char options[4096];
  return with_source_dir(options, sizeof options,
                         "halt_on_error=1:second_deadlock_stack=1:suppressions=%s/tests/sanitizer/tsan.supp");
}
