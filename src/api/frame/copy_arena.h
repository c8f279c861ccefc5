// Owner of the library's copies of the strings and lists inside one argument record. Each copy is a
// separate heap block, so pointers into it stay valid when the arena is moved. A null data pointer or
// a length of 0 gives an empty list (null, 0); a string's pointer is not read when its length is 0,
// and a null string pointer gives the empty string whatever the length says. A list or text whose
// byte size overflows or could not be held in memory is not copied: it reads as empty, and the arena
// keeps the first such failure for the call to report. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "vesk/common.h"

namespace vesk::api {

class CopyArena {
 public:
  CopyArena() = default;
  CopyArena(CopyArena&&) noexcept = default;
  CopyArena& operator=(CopyArena&&) noexcept = default;

  // A NUL-terminated copy of the view's bytes.
  VeskStringView text(const VeskStringView& view);
  // A copy of the list with every entry copied by text().
  VeskStringViewArray texts(const VeskStringViewArray& list);

  // A byte copy of a list of plain elements.
  template <class List>
  List values(const List& list) {
    return values(list, [](auto&) {});
  }
  // A byte copy of a list whose elements then get `copy_fields` to copy what they point to.
  template <class List, class CopyFields>
  List values(const List& list, CopyFields&& copy_fields) {
    using Element = std::remove_const_t<std::remove_pointer_t<decltype(list.data)>>;
    List out{nullptr, 0};
    if (list.data == nullptr || list.len == 0) return out;
    auto* elements = static_cast<Element*>(allocate(list.len, sizeof(Element), alignof(Element)));
    if (elements == nullptr) return out;
    std::memcpy(static_cast<void*>(elements), list.data, list.len * sizeof(Element));
    for (size_t i = 0; i < list.len; ++i) copy_fields(elements[i]);
    out.data = elements;
    out.len = list.len;
    return out;
  }

  // What could not be copied, first failure only; none while every copy was made.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Block {
    void* bytes = nullptr;
    size_t align = 1;
    Block(void* b, size_t a) : bytes(b), align(a) {}
    Block(Block&& other) noexcept : bytes(other.bytes), align(other.align) { other.bytes = nullptr; }
    Block& operator=(Block&&) = delete;
    ~Block() {
      if (bytes) ::operator delete(bytes, std::align_val_t(align));
    }
  };

  // Room for `count` elements; null, with the failure kept, when the size overflows or cannot be
  // allocated.
  void* allocate(size_t count, size_t size, size_t align);
  void fail(std::string message);

  std::vector<Block> blocks_;
  std::optional<std::string> failure_;
};

}  // namespace vesk::api
