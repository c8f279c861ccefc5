// A standard-library allocator over the global entry points, so containers of the library's own data
// (vectors, strings, maps) allocate through tracked_alloc/tracked_dealloc. Stateless and thread-safe;
// all instances compare equal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/allocator/allocator.h"

namespace vesk::base {

template <class T>
struct TrackedAllocator {
  using value_type = T;

  TrackedAllocator() noexcept = default;
  template <class U>
  TrackedAllocator(const TrackedAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(tracked_alloc(n * sizeof(T), alignof(T))); }
  void deallocate(T* ptr, size_t n) noexcept { tracked_dealloc(ptr, n * sizeof(T), alignof(T)); }

  template <class U>
  bool operator==(const TrackedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using TrackedVector = std::vector<T, TrackedAllocator<T>>;
using TrackedString = std::basic_string<char, std::char_traits<char>, TrackedAllocator<char>>;

}  // namespace vesk::base
