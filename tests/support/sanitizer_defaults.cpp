// The sanitizers' settings of every test executable, however it is started: the suppression files,
// which name only third-party code. Options in the environment (LSAN_OPTIONS, TSAN_OPTIONS) still
// override these.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "suppressions=" VESK_TEST_SOURCE_DIR "/tests/sanitizer/lsan.supp:print_suppressions=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" VESK_TEST_SOURCE_DIR "/tests/sanitizer/tsan.supp";
}
