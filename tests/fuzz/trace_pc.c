/* Edge coverage for the coverage-guided engine from g++'s own instrumentation: code built with
 * -fsanitize-coverage=trace-pc calls this at the start of every basic block, and each call counts the
 * edge from the previous block in the engine's shared map, as the engine's own compiler passes do.
 * Built without that flag, so it does not call itself. */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

static __thread uint32_t previous_block;

/* A block is known by its distance from this function rather than by its address, which the loader
 * moves from run to run: so a resumed run and the corpus tools see the same edges. */
void __sanitizer_cov_trace_pc(void) {
  const uintptr_t pc =
      (uintptr_t)__builtin_return_address(0) - (uintptr_t)&__sanitizer_cov_trace_pc;
  const uint32_t block = ((uint32_t)(pc ^ (pc >> 32)) * 0x9E3779B1u) >> 16;
  __afl_area_ptr[(block ^ previous_block) & 0xFFFF]++;
  previous_block = block >> 1;
}
