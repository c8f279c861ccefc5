// Allocation hooks for C libraries whose free function is not told the block's size (zstd's custom
// allocator takes exactly these two signatures): each block carries its size in a 16-byte prefix and
// goes through the global entry points. Thread-safe; `opaque` is ignored.
#pragma once

#include <cstddef>

namespace vesk::base {

void* size_prefixed_alloc(void* opaque, size_t size);
void size_prefixed_free(void* opaque, void* ptr);

}  // namespace vesk::base
