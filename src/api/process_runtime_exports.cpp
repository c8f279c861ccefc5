// The process-wide exports that configure the runtime before first use: the host allocator and the
// thread limit.
#include "base/allocator/allocator.h"
#include "base/runtime/thread_budget.h"
#include "vesk/process.h"

extern "C" {

int32_t vesk_set_allocator(void* (*alloc)(size_t alignment, size_t size),
                           void* (*alloc_zeroed)(size_t alignment, size_t size),
                           void* (*realloc)(void* ptr, size_t alignment, size_t new_size),
                           void (*free)(void* ptr)) {
  vesk::base::HostAllocatorCallbacks callbacks{alloc, alloc_zeroed, realloc, free};
  return vesk::base::install_host_allocator(callbacks) ? 0 : 1;
}

int32_t vesk_set_thread_limit(uint64_t limit) { return vesk::base::set_thread_limit(limit) ? 0 : 1; }

}
