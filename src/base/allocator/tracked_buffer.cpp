/*
 * Manages one tracked block whose first `size_` bytes are visible and whose `capacity_` is the
 * size it was obtained with. Growth goes through `reserve`, while moves hand the block over and
 * leave the source empty, so that each block is given back by one owner.
 */
#include "base/allocator/tracked_buffer.h"

#include <cstring>
#include <utility>

#include "base/allocator/allocator.h"

namespace vesk::base {

TrackedBuffer::TrackedBuffer(size_t size) {
  if (size == 0) return;
  data_ = static_cast<uint8_t*>(tracked_alloc_zeroed(size, 1));
  size_ = capacity_ = size;
}

TrackedBuffer::TrackedBuffer(TrackedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TrackedBuffer& TrackedBuffer::operator=(TrackedBuffer&& other) noexcept {
  if (this != &other) {
    tracked_dealloc(data_, capacity_, 1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TrackedBuffer::~TrackedBuffer() { tracked_dealloc(data_, capacity_, 1); }

TrackedBuffer TrackedBuffer::copy_of(std::span<const uint8_t> bytes) {
  TrackedBuffer buffer;
  buffer.append(bytes);
  return buffer;
}

void TrackedBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  if (data_ == nullptr) {
    data_ = static_cast<uint8_t*>(tracked_alloc(capacity, 1));
  } else {
    data_ = static_cast<uint8_t*>(tracked_realloc(data_, capacity_, 1, capacity));
  }
  capacity_ = capacity;
}

void TrackedBuffer::resize(size_t size) {
  if (size > capacity_) reserve(size);
  // A shrink or `clear` leaves old bytes in the block, so growing again within the capacity must
  // zero them.
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

void TrackedBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  size_t needed = size_ + bytes.size();
  // Doubling keeps repeated appends cheap: with 10 of 16 bytes used, adding 10 needs 20 and
  // reserves 32, while adding 40 reserves exactly 50.
  if (needed > capacity_) reserve(needed > 2 * capacity_ ? needed : 2 * capacity_);
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
}

}  // namespace vesk::base
