/*
 * Stores the requested size ahead of the block, so that freeing can hand tracked_dealloc the same
 * total and alignment.
 */
#include "base/allocator/size_prefixed.h"

#include <cstring>

#include "base/allocator/allocator.h"

namespace vesk::base {
namespace {
// Also the block's alignment, so the caller's pointer stays 16-aligned: 0x1000 gives 0x1010.
constexpr size_t kPrefix = 16;
}  // namespace

void* size_prefixed_alloc(void*, size_t size) {
  auto* block = static_cast<unsigned char*>(tracked_alloc(size + kPrefix, kPrefix));
  std::memcpy(block, &size, sizeof size);
  return block + kPrefix;
}

void size_prefixed_free(void*, void* ptr) {
  if (ptr == nullptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kPrefix;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  tracked_dealloc(block, size + kPrefix, kPrefix);
}

}  // namespace vesk::base
