#include "api/frame/copy_arena.h"

#include <cstdint>
#include <cstdio>

namespace vesk::api {
namespace {

[[noreturn]] void stop_process(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

VeskStringView CopyArena::text(const VeskStringView& view) {
  const size_t len = view.ptr == nullptr ? 0 : view.len;
  auto* bytes = static_cast<char*>(allocate(len + 1, 1, 1));
  if (len != 0) std::memcpy(bytes, view.ptr, len);
  bytes[len] = '\0';
  return VeskStringView{bytes, len};
}

VeskStringViewArray CopyArena::texts(const VeskStringViewArray& list) {
  return values(list, [this](VeskStringView& entry) { entry = text(entry); });
}

void* CopyArena::allocate(size_t count, size_t size, size_t align) {
  if (count > static_cast<size_t>(PTRDIFF_MAX) / size) stop_process("layout overflow in VeskArray<T>::new");
  void* bytes = ::operator new(count * size, std::align_val_t(align), std::nothrow);
  if (bytes == nullptr) stop_process("unable to alloc for VeskArray<T>::new");
  blocks_.emplace_back(bytes, align);
  return bytes;
}

}  // namespace vesk::api
