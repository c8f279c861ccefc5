/*
 * Copies argument texts and lists into blocks recorded by the arena. A failed copy yields an empty
 * or null value and leaves a message in failure_.
 */
#include "api/frame/copy_arena.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/allocator/memory_bound.h"

namespace vesk::api {

VeskStringView CopyArena::text(const VeskStringView& view) {
  const size_t len = view.ptr == nullptr ? 0 : view.len;
  // Here len + 1 would wrap to 0.
  if (len == SIZE_MAX) {
    fail(fmt::format("argument text of {} bytes is too large to copy", len));
    return VeskStringView{"", 0};
  }
  // One byte more for the terminator: "abc" takes 4 bytes and keeps length 3.
  auto* bytes = static_cast<char*>(allocate(len + 1, 1, 1));
  if (bytes == nullptr) return VeskStringView{"", 0};
  if (len != 0) std::memcpy(bytes, view.ptr, len);
  bytes[len] = '\0';
  return VeskStringView{bytes, len};
}

VeskStringViewArray CopyArena::texts(const VeskStringViewArray& list) {
  return values(list, [this](VeskStringView& entry) { entry = text(entry); });
}

void* CopyArena::allocate(size_t count, size_t size, size_t align) {
  // Dividing avoids overflow in the product; size must not be 0.
  if (count > static_cast<size_t>(PTRDIFF_MAX) / size) {
    fail(fmt::format("argument list of {} entries of {} bytes overflows the size of a copy", count, size));
    return nullptr;
  }
  const size_t total = count * size;
  void* bytes = nullptr;
  if (base::can_hold_in_memory(total)) bytes = ::operator new(total, std::align_val_t(align), std::nothrow);
  if (bytes == nullptr) {
    fail(fmt::format("argument of {} bytes cannot be allocated for its copy", total));
    return nullptr;
  }
  // The alignment is kept because aligned memory must be freed with the same alignment.
  blocks_.emplace_back(bytes, align);
  return bytes;
}

void CopyArena::fail(std::string message) {
  // The first failure is kept; later ones are dropped.
  if (!failure_) failure_ = std::move(message);
}

}  // namespace vesk::api
