// Standard-library allocator over the library's global allocator entry points, so that containers
// of the library's own data (chunk arrays, trace frames, error payloads) are accounted for like
// every other allocation. Stateless and thread-safe; all instances compare equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/allocator/allocator.h"

namespace vesk::base {

// The value `construct` takes to leave an element default-initialised: a byte is then not written
// at all (see `unfilled_bytes`). Every other construction is the standard one.
struct LeaveUnwritten {};

template <class T>
struct TrackedAllocator {
  using value_type = T;

  TrackedAllocator() noexcept = default;
  template <class U>
  TrackedAllocator(const TrackedAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) std::abort();
    return static_cast<T*>(tracked_alloc(count * sizeof(T), alignof(T)));
  }

  void deallocate(T* ptr, size_t count) noexcept {
    tracked_dealloc(ptr, count * sizeof(T), alignof(T));
  }

  template <class U>
  void construct(U* ptr, LeaveUnwritten) noexcept {
    ::new (static_cast<void*>(ptr)) U;
  }

  template <class U>
  bool operator==(const TrackedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using TrackedVector = std::vector<T, TrackedAllocator<T>>;

}  // namespace vesk::base
