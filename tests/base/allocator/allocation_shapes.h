// Block shapes that exercise every path of the allocator tables (small and large alignments,
// alignments above the size, growing and shrinking), and a checker run against one allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vesk::base::testing {

struct Shape {
  size_t align;
  size_t size;
  size_t new_size;
};

inline constexpr Shape kShapes[] = {
    {1, 1, 3},     {8, 8, 100},    {16, 8, 4},       {16, 100, 50}, {32, 24, 5000},
    {64, 100, 50}, {64, 3, 70000}, {4096, 10, 9000}, {8, 70000, 16},
};

struct AllocatorUnderTest {
  std::function<void*(size_t align, size_t size)> alloc_zeroed;
  std::function<void*(size_t align, size_t size)> alloc;
  std::function<void*(void* ptr, size_t align, size_t old_size, size_t new_size)> realloc;
  std::function<void(void* ptr, size_t align, size_t size)> dealloc;
};

// The number of shapes for which alignment, zeroing or kept content was wrong.
inline int count_bad_shapes(const AllocatorUnderTest& allocator) {
  auto aligned = [](const void* ptr, size_t align) { return reinterpret_cast<uintptr_t>(ptr) % align == 0; };
  int bad = 0;
  for (const auto& shape : kShapes) {
    auto* zeroed = static_cast<unsigned char*>(allocator.alloc_zeroed(shape.align, shape.size));
    if (!aligned(zeroed, shape.align) ||
        !std::all_of(zeroed, zeroed + shape.size, [](unsigned char b) { return b == 0; })) {
      ++bad;
    }
    allocator.dealloc(zeroed, shape.align, shape.size);
    auto* block = static_cast<unsigned char*>(allocator.alloc(shape.align, shape.size));
    if (!aligned(block, shape.align)) ++bad;
    for (size_t i = 0; i < shape.size; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* moved = static_cast<unsigned char*>(allocator.realloc(block, shape.align, shape.size, shape.new_size));
    if (!aligned(moved, shape.align)) ++bad;
    for (size_t i = 0; i < std::min(shape.size, shape.new_size); ++i) {
      if (moved[i] != static_cast<unsigned char>(i * 7 + 1)) {
        ++bad;
        break;
      }
    }
    allocator.dealloc(moved, shape.align, shape.new_size);
  }
  return bad;
}

}  // namespace vesk::base::testing
