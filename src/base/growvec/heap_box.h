// One zero-initialised heap block holding a plain value, from the heap-item allocator. The block
// never moves or changes size, so pointers into it stay valid while the box lives. Move-only;
// owned by one holder, which may hand it to another thread.
#pragma once

#include <type_traits>
#include <utility>

#include "base/allocator/allocator.h"

namespace vesk::base {

// The heap-item allocator had no block: the process cannot go on.
[[noreturn]] void heap_item_allocation_failed();

template <class V>
class HeapBox {
  static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_destructible_v<V>,
                "heap-boxed items are plain data");

 public:
  // A new box whose value is all zero bytes.
  static HeapBox zeroed() {
    void* block = heap_item_allocator().alloc_zeroed(alignof(V), sizeof(V));
    if (block == nullptr) heap_item_allocation_failed();
    return HeapBox(static_cast<V*>(block));
  }

  HeapBox(HeapBox&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  HeapBox& operator=(HeapBox&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  HeapBox(const HeapBox&) = delete;
  HeapBox& operator=(const HeapBox&) = delete;
  ~HeapBox() {
    if (value_) heap_item_allocator().dealloc(value_, alignof(V), sizeof(V));
  }

  V* get() const { return value_; }
  V& operator*() const { return *value_; }
  V* operator->() const { return value_; }

 private:
  explicit HeapBox(V* value) : value_(value) {}

  V* value_;
};

}  // namespace vesk::base
