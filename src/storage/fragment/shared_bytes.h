// Immutable, reference-counted byte buffers and the growable buffer that fills them. A SharedBytes
// is a view that keeps its owner (a heap block, a memory map, ...) alive; slicing and copying the
// handle never copy the bytes. Handles may be used from any thread; the bytes never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/growvec/tracked_allocator.h"

namespace vesk::storage {

// A heap block of fixed capacity, allocated through the library allocator, whose length grows up
// to that capacity. Owned by one thread at a time.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  static ByteBuffer zeroed(size_t length);
  static ByteBuffer copy_of(std::span<const uint8_t> bytes);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Sets the length; `size` must not exceed the capacity.
  void set_size(size_t size);
  void append(std::span<const uint8_t> bytes);
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }

 private:
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t alignment_ = 0;
};

class SharedBytes {
 public:
  SharedBytes() = default;

  // Takes over the buffer without copying its bytes.
  static SharedBytes freeze(ByteBuffer&& buffer);
  static SharedBytes copy_of(std::span<const uint8_t> bytes);
  // A view of bytes that `owner` keeps alive.
  static SharedBytes with_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);
  // Takes over the vector without copying its bytes; `take_vector` can give it back.
  static SharedBytes of_vector(base::TrackedVector<uint8_t>&& bytes);

  // The vector this handle was made of by `of_vector`, handed over without a copy when this is the
  // only handle left and it views the whole vector; the handle is then empty. Otherwise nothing,
  // and the handle is left as it was: a reader that keeps the bytes then copies them.
  std::optional<base::TrackedVector<uint8_t>> take_vector();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  operator std::span<const uint8_t>() const { return span(); }

  // The bytes [offset, offset + length); the range must lie within this view.
  SharedBytes slice(size_t offset, size_t length) const;
  // Whether both views keep the same owner alive.
  bool shares_owner_with(const SharedBytes& other) const;
  // How many handles keep the owner alive (0 for an empty handle without owner).
  long owner_count() const { return owner_.use_count(); }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vesk::storage
