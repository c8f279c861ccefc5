#include "base/allocator/allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::base {
namespace {

[[noreturn]] void allocation_failed(size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}

}  // namespace

void* tracked_alloc(size_t size, size_t align) {
  void* ptr = nullptr;
  if (posix_memalign(&ptr, align < sizeof(void*) ? sizeof(void*) : align, size ? size : 1) != 0) {
    allocation_failed(size);
  }
  return ptr;
}

void* tracked_alloc_zeroed(size_t size, size_t align) {
  void* ptr = tracked_alloc(size, align);
  std::memset(ptr, 0, size);
  return ptr;
}

void* tracked_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  void* fresh = tracked_alloc(new_size, align);
  std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  return fresh;
}

void tracked_dealloc(void* ptr, size_t, size_t) { std::free(ptr); }

}  // namespace vesk::base
