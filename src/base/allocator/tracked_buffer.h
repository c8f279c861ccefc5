// An owned, growable byte buffer allocated through the global entry points (payloads, blocks, codec
// output). Movable, not copyable; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk::base {

class TrackedBuffer {
 public:
  TrackedBuffer() = default;
  // `size` zeroed bytes.
  explicit TrackedBuffer(size_t size);
  TrackedBuffer(TrackedBuffer&& other) noexcept;
  TrackedBuffer& operator=(TrackedBuffer&& other) noexcept;
  ~TrackedBuffer();

  static TrackedBuffer copy_of(std::span<const uint8_t> bytes);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> bytes() { return {data_, size_}; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

  // Grows (new bytes zeroed) or shrinks the visible size; reallocates only to grow the capacity.
  void resize(size_t size);
  void reserve(size_t capacity);
  void append(std::span<const uint8_t> bytes);
  void clear() { size_ = 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vesk::base
