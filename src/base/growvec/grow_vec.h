// A growable sequence of plain fixed-size records kept in chunks of N elements, each chunk a zeroed
// heap block. Growing never moves an element; only `insert` shifts the elements after its index.
// The sequence is read from and written to files one chunk per call, and the bytes on file do not
// depend on N. No lock: one owner at a time, which may move it to another thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iterator>
#include <span>
#include <system_error>
#include <type_traits>

#include "base/growvec/heap_box.h"
#include "base/growvec/tracked_allocator.h"

namespace vesk::base {

template <class R>
concept ExactReader = requires(R& reader, std::span<std::byte> buffer) {
  { reader.read_exact(buffer) } -> std::same_as<std::expected<void, std::error_code>>;
};

template <class W>
concept AllWriter = requires(W& writer, std::span<const std::byte> buffer) {
  { writer.write_all(buffer) } -> std::same_as<std::expected<void, std::error_code>>;
};

[[noreturn]] void grow_vec_index_failure(const char* what, size_t index, size_t len);

template <class T, size_t N>
class GrowVec {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "elements are plain records");
  static_assert(std::has_single_bit(N), "the chunk capacity is a power of two");

  struct Chunk {
    T slots[N];
  };
  static constexpr size_t kShift = std::countr_zero(N);
  static constexpr size_t kMask = N - 1;

 public:
  static constexpr size_t kChunkCapacity = N;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    Iterator() = default;
    Iterator(const GrowVec* vec, size_t index) : vec_(vec), index_(index) {}
    const T& operator*() const { return vec_->slot(index_); }
    const T* operator->() const { return &vec_->slot(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const GrowVec* vec_ = nullptr;
    size_t index_ = 0;
  };

  GrowVec() = default;

  size_t len() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * N + last_used_; }
  bool empty() const { return chunks_.empty(); }
  // Used slots of the last chunk (0 without chunks).
  size_t last_used() const { return last_used_; }
  size_t chunk_count() const { return chunks_.size(); }

  void push(const T& value) {
    if (chunks_.empty() || last_used_ == N) {
      chunks_.push_back(HeapBox<Chunk>::zeroed());
      last_used_ = 0;
    }
    chunks_.back()->slots[last_used_++] = value;
  }

  // Places `value` at `index` and moves the elements from `index` on one place up.
  void insert(size_t index, const T& value) {
    const size_t length = len();
    if (index > length) grow_vec_index_failure("insertion index", index, length);
    push(value);
    if (index == length) return;
    size_t chunk = index >> kShift;
    const size_t slot = index & kMask;
    T* first = chunks_[chunk]->slots;
    T carry = first[N - 1];
    std::memmove(first + slot + 1, first + slot, (N - 1 - slot) * sizeof(T));
    first[slot] = value;
    for (++chunk; chunk < chunks_.size(); ++chunk) {
      T* slots = chunks_[chunk]->slots;
      const T next = slots[N - 1];
      std::memmove(slots + 1, slots, (N - 1) * sizeof(T));
      slots[0] = carry;
      carry = next;
    }
  }

  // Element `index`; an index at or beyond `len` stops the process.
  const T& get(size_t index) const {
    check(index);
    return slot(index);
  }
  T& get_mut(size_t index) {
    check(index);
    return const_cast<T&>(slot(index));
  }

  // Element `index`, or null when it is at or beyond `len` (for indexes read from files).
  const T* try_get(size_t index) const { return index < len() ? &slot(index) : nullptr; }
  T* try_get_mut(size_t index) { return index < len() ? const_cast<T*>(&slot(index)) : nullptr; }

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, len()); }

  TrackedVector<T> to_vec() const {
    TrackedVector<T> out;
    if (chunks_.empty()) return out;
    out.reserve(len());
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const T* slots = chunks_[c]->slots;
      out.insert(out.end(), slots, slots + used_in(c));
    }
    return out;
  }

  // A vector of `count` elements read from `reader`, or the reader's first error.
  template <ExactReader R>
  static std::expected<GrowVec, std::error_code> read_from(R& reader, size_t count) {
    GrowVec vec;
    while (count > 0) {
      const size_t take = count < N ? count : N;
      HeapBox<Chunk> chunk = HeapBox<Chunk>::zeroed();
      auto bytes = std::as_writable_bytes(std::span<T>(chunk->slots, take));
      if (auto read = reader.read_exact(bytes); !read) return std::unexpected(read.error());
      vec.chunks_.push_back(std::move(chunk));
      vec.last_used_ = take;
      count -= take;
    }
    return vec;
  }

  // Writes the elements' bytes, one call per chunk; stops at the writer's first error.
  template <AllWriter W>
  std::expected<void, std::error_code> write_to(W& writer) const {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      auto bytes = std::as_bytes(std::span<const T>(chunks_[c]->slots, used_in(c)));
      if (auto written = writer.write_all(bytes); !written) return written;
    }
    return {};
  }

 private:
  const T& slot(size_t index) const { return chunks_[index >> kShift]->slots[index & kMask]; }

  void check(size_t index) const {
    if (index >= len()) grow_vec_index_failure("index", index, len());
  }

  size_t used_in(size_t chunk) const { return chunk + 1 == chunks_.size() ? last_used_ : N; }

  TrackedVector<HeapBox<Chunk>> chunks_;
  size_t last_used_ = 0;
};

}  // namespace vesk::base
