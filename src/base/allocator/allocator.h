// The library's global allocator entry points. All of the library's own data goes through these;
// they are thread-safe. A failed allocation stops the process.
#pragma once

#include <cstddef>

namespace vesk::base {

void* tracked_alloc(size_t size, size_t align);
void* tracked_alloc_zeroed(size_t size, size_t align);
void* tracked_realloc(void* ptr, size_t old_size, size_t align, size_t new_size);
void tracked_dealloc(void* ptr, size_t size, size_t align);

}  // namespace vesk::base
